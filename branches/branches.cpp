#include "branches/branches.h"

#include "branches/branch_json.h"
#include "lib/base/log.h"
#include "lib/http/answers.h"
#include "lib/http/url.h"

namespace branches {

namespace {

// Only branches with a way to reach and find them are listed.
constexpr std::string_view kBranchesQuery =
    "SELECT PR_CODE, BR_NAME, ADDRESS, MOBILE, gps_n, gps_e FROM TAVINDB.dbo.BRANCH "
    "WHERE PR_CODE = @p1 AND MOBILE IS NOT NULL AND gps_n IS NOT NULL AND gps_e IS NOT NULL "
    "AND ADDRESS IS NOT NULL";

// The provinces the company has branches in.
constexpr std::string_view kProvincesQuery =
    "SELECT PR_CODE, PR_NAME FROM TAVINDB.dbo.PROV "
    "WHERE PR_CODE IN ('13', '30', '31', '32', '36', '39', '40', '41', '42', '44', '46') "
    "ORDER BY PR_NAME";

void branchesHandler(sql::Pool& db, http::ResponseWriter& w, http::Request& r) {
  // Only the URL's query string counts, never a body.
  std::string prCode = http::parseQuery(r.rawQuery).get("pr_code");
  if (prCode.empty()) {
    http::plainError(w, "pr_code is required", 400);
    return;
  }

  auto rows = db.query(kBranchesQuery, {prCode});
  if (!rows) {
    base::logf("Error fetching branches for prCode %s: %v", prCode, rows.error());
    http::plainError(w, rows.error().text, 500);
    return;
  }

  std::vector<Branch> list;
  // A cursor that fails part-way ends the list like its last row would.
  while (rows->next()) {
    auto row = rows->read();
    if (!row || row->size() != 6) continue;  // e.g. a NULL name: left out
    auto& c = *row;
    list.push_back(Branch{std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3]), std::move(c[4]),
                          std::move(c[5])});
  }
  base::logf("Fetched %d branches for prCode %s", list.size(), prCode);

  w.header().set("Content-Type", "application/json");
  std::string json = encodeBranches(list);
  base::logf("Sending JSON: %s", json);
  w.writeHeader(200);
  w.write(json);
  rows->close();
}

}  // namespace

http::Handler makeBranchesHandler(std::shared_ptr<sql::Pool> db) {
  return [db = std::move(db)](http::ResponseWriter& w, http::Request& r) { branchesHandler(*db, w, r); };
}

std::optional<std::vector<Province>> loadProvinces(sql::Pool& db) {
  base::logv("Fetching provinces for branches page...");
  auto rows = db.query(kProvincesQuery);
  if (!rows) {
    base::logf("\xE2\x9D\x8C Error querying provinces: %v", rows.error());
    return std::nullopt;
  }
  std::vector<Province> list;
  while (rows->next()) {
    auto row = rows->read();
    if (!row || row->size() != 2) continue;
    list.push_back(Province{std::move((*row)[0]), std::move((*row)[1])});
  }
  rows->close();
  base::logf("\xE2\x9C\x85 Found %d provinces for branches page", list.size());
  return list;
}

}  // namespace branches
