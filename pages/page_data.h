// What a page's template is given: today's date in the Thai calendar, the
// signed-in user, the year, the page's own name and, on the public branches
// page, the provinces.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"
#include "lib/tmpl/template.h"

namespace pages {

// The signed-in user as the templates see it; empty fields for a visitor.
struct UserInfo {
  std::string UserID;
  std::string UserName;
  std::string FullName;
};

struct PageFacts {
  std::tm now{};           // local time
  UserInfo user;           // empty for a visitor
  std::string basePath;    // the page's path without ".html" (pageNames)
  // The province list for the page that offers it; none when it was not
  // asked for or the query failed, and then the page gets no "Provinces".
  std::optional<std::vector<db::Province>> provinces;
};

// Only the public branches page at the top of the site offers provinces.
bool offersProvinces(std::string_view basePath);

// The data the page's template runs with: CurrentDate, User, CurrentYear,
// CurrentPage, and Provinces where offered and known.
tmpl::Value pageData(const PageFacts& facts);

}  // namespace pages
