/*
 * Turns the facts gathered for a page into the map its template reads, adding the provinces only
 * when the page offers them and the caller supplied a list.
 */
#include "pages/page_data.h"

#include "pages/page_path.h"
#include "pages/thai_date.h"

namespace db {
TMPL_RECORD(Province, PR_CODE, PR_NAME)
}  // namespace db

namespace pages {

TMPL_RECORD(UserInfo, UserID, UserName, FullName)

bool offersProvinces(std::string_view basePath) { return basePath == "branches"; }

tmpl::Value pageData(const PageFacts& facts) {
  tmpl::Map data;
  if (offersProvinces(facts.basePath) && facts.provinces) data["Provinces"] = tmpl::Value::from(*facts.provinces);
  data["CurrentDate"] = thaiDate(facts.now);
  data["User"] = tmpl::Value::from(facts.user);
  // tm_year counts from 1900, so 125 gives 2025.
  data["CurrentYear"] = facts.now.tm_year + 1900;
  data["CurrentPage"] = currentPage(facts.basePath);
  return tmpl::Value(std::move(data));
}

}  // namespace pages
