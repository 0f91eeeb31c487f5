// The files a page is made of: the page file, then the five shared pieces
// of the site, parsed as one template set in that order (a later non-empty
// definition of a name replaces an earlier one).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pages {

// The shared pieces every page may call by name, after the page itself.
inline constexpr std::array<std::string_view, 5> kSharedPieces = {
    "quorval/templates/backend_head.html",   "quorval/templates/backend_header.html",
    "quorval/templates/backend_menu.html",   "quorval/templates/backend_footer.html",
    "quorval/templates/backend_js.html",
};

// The folder of the shared pieces: its files are pieces, not pages of their own.
inline constexpr std::string_view kSharedPiecesFolder = "quorval/templates/";

// The page file (a name inside the site's folder) and the shared pieces, in
// the order they are parsed: views of htmlFile and of the constants above.
std::array<std::string_view, 1 + kSharedPieces.size()> pageFiles(std::string_view htmlFile);

}  // namespace pages
