// From a request path to a page: which paths are refused, which meet the
// back-office access gate, and which page file a path names.
#pragma once

#include <string>
#include <string_view>

namespace pages {

// A path with "\" or ":" or a ".." element would leave the site directory;
// so would one with a NUL byte or one that begins with "//".
bool unsafePagePath(std::string_view path);

// The back-office area "/quorval/" is closed to visitors without a session,
// except its sign-in page (any path ending in "index.html") and its style
// sheets, scripts and pictures.
bool gateApplies(std::string_view path);

struct PageNames {
  std::string cleanPath;  // path without its leading "/"
  std::string basePath;   // cleanPath without ".html", then without one "/"; "index" when empty
  std::string ext;        // extension of the last element, dot included; "" when none
  std::string htmlFile;   // basePath + ".html"
};

PageNames pageNames(std::string_view path);

// The page name the templates see: the last element of basePath.
std::string currentPage(std::string_view basePath);

}  // namespace pages
