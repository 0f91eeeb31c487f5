/*
 * Answers the branch lookup by writing rows into JSON while the database cursor runs, and loads
 * the province list for the page. The lookup sends nothing until the query has ended, so a failed
 * query can still become a 500.
 */
#include "branches/branches.h"

#include "branches/branch_json.h"
#include "db/tables.h"
#include "lib/base/log.h"
#include "lib/http/answers/answers.h"
#include "lib/http/message/url.h"

namespace branches {

namespace {

void branchesHandler(sql::Pool& pool, http::ResponseWriter& w, http::Request& r) {
  // Only the URL's query string counts, never a body.
  std::string prCode = http::parseQuery(r.rawQuery).get("pr_code");
  // A missing pr_code and an empty one look the same here; both get 400 before the database is
  // asked.
  if (prCode.empty()) {
    http::plainError(w, "pr_code is required", 400);
    return;
  }

  // Each row goes into the JSON as it is read, from the cursor's buffers.
  BranchListJson list;
  auto st = db::eachBranchOfProvince(pool, prCode, [&](const BranchView& b) { list.add(b); });
  // This catches a query that fails outright. A cursor that breaks part-way still gives a good
  // status, and the rows read so far go out with 200.
  if (!st) {
    base::logf("Error fetching branches for prCode %s: %v", prCode, st.error());
    http::plainError(w, st.error().text, 500);
    return;
  }
  base::logf("Fetched %d branches for prCode %s", list.count(), prCode);

  w.header().set("Content-Type", "application/json");
  // finish() uses the list up, so count() has to be read above.
  std::string json = std::move(list).finish();
  base::logf("Sending JSON: %s", base::EscapedText{json});
  w.writeHeader(200);
  w.write(json);
}

}  // namespace

http::Handler makeBranchesHandler(std::shared_ptr<sql::Pool> pool) {
  return [pool = std::move(pool)](http::ResponseWriter& w, http::Request& r) { branchesHandler(*pool, w, r); };
}

std::optional<std::vector<Province>> loadProvinces(sql::Pool& pool) {
  base::logv("Fetching provinces for branches page...");
  auto list = db::offeredProvinces(pool);
  if (!list) {
    base::logf("\xE2\x9D\x8C Error querying provinces: %v", list.error());
    return std::nullopt;
  }
  base::logf("\xE2\x9C\x85 Found %d provinces for branches page", list->size());
  return std::move(*list);
}

}  // namespace branches
