// From a request path to a page: which paths are refused, which meet the
// back-office access gate, and which page file a path names.
#pragma once

#include <string>
#include <string_view>

namespace pages {

// Refused: a path that the file system would read differently from the way
// the gate reads it. That is a path with "\", ":" or a NUL byte, one that is
// not rooted, and one with an element that cleaning would change: "." or
// "..", or an empty element ("//", also from an encoded "%2F"). Only a
// trailing "/" may leave an empty last element. What is not refused is the
// same path for the gate and for the file lookup.
bool unsafePagePath(std::string_view path);

// The back-office area "/quorval/" is closed to visitors without a session,
// except its sign-in page (any path ending in "index.html") and its style
// sheets, scripts and pictures.
bool gateApplies(std::string_view path);

// An element with "~", which Windows may take as the short name of another
// (QUORVA~1 for quorval). Only asked where the system could not say which
// name in the site it resolved a path to.
bool mayBeShortName(std::string_view path);

// cleanPath and ext are views of the path given to pageNames.
struct PageNames {
  std::string_view cleanPath;  // path without its leading "/"
  std::string basePath;        // cleanPath without ".html", then without one "/"; "index" when empty
  std::string_view ext;        // extension of the last element, dot included; "" when none
  std::string htmlFile;        // basePath + ".html"
};

PageNames pageNames(std::string_view path);

// The page name the templates see: the last element of basePath.
std::string currentPage(std::string_view basePath);

}  // namespace pages
