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

// Windows opens "quorval." and "quorval " as the folder "quorval", and
// "QUORVA~1" may be its short name. Such elements are aliases of other names
// there; elsewhere they are ordinary names.
bool hasWindowsAlias(std::string_view path);
// The gate for a path with Windows aliases: decided on the name the alias
// stands for (trailing dots and spaces dropped); a short name with "~" cannot
// be resolved by its text, so it is closed.
bool aliasGateApplies(std::string_view path);

// True where the file system takes names without regard to letter case and
// resolves the aliases above (Windows).
#ifdef _WIN32
inline constexpr bool kWindowsNames = true;
#else
inline constexpr bool kWindowsNames = false;
#endif

struct PageNames {
  std::string cleanPath;  // path without its leading "/"
  std::string basePath;   // cleanPath without ".html", then without one "/"; "index" when empty
  std::string ext;        // extension of the last element, dot included; "" when none
  std::string htmlFile;   // basePath + ".html"
};

PageNames pageNames(std::string_view path);

// The page name the templates see: the last element of basePath.
std::string currentPage(std::string_view basePath);

// ".HTML", ".Html", ...: the page extension in another letter case. Where
// file names ignore case such a path opens a page file, whose template text
// must not go out as a plain file.
bool pageExtensionInOtherCase(std::string_view ext);

}  // namespace pages
