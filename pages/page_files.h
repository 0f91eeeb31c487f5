// The files a page is made of: the page file, then the five shared pieces
// of the site, parsed as one template set in that order (a later non-empty
// definition of a name replaces an earlier one).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "auth/back_office.h"
#include "lib/base/const_text.h"

namespace pages {

namespace detail {
inline constexpr base::ConstText kSharedPiecesFolder = base::joinText({auth::kBackOfficeFolder, "/templates/"});
inline constexpr base::ConstText kSharedPieces[] = {
    base::joinText({kSharedPiecesFolder, "backend_head.html"}),
    base::joinText({kSharedPiecesFolder, "backend_header.html"}),
    base::joinText({kSharedPiecesFolder, "backend_menu.html"}),
    base::joinText({kSharedPiecesFolder, "backend_footer.html"}),
    base::joinText({kSharedPiecesFolder, "backend_js.html"}),
};
}  // namespace detail

// The folder of the shared pieces: its files are pieces, not pages of their own.
inline constexpr std::string_view kSharedPiecesFolder = detail::kSharedPiecesFolder;

// The shared pieces every page may call by name, after the page itself.
inline constexpr std::array<std::string_view, 5> kSharedPieces = {
    detail::kSharedPieces[0], detail::kSharedPieces[1], detail::kSharedPieces[2],
    detail::kSharedPieces[3], detail::kSharedPieces[4],
};

// The page file (a name inside the site's folder) and the shared pieces, in
// the order they are parsed: views of htmlFile and of the constants above.
std::array<std::string_view, 1 + kSharedPieces.size()> pageFiles(std::string_view htmlFile);

}  // namespace pages
