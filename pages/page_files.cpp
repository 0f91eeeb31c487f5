/*
 * Lists the page file first, then the shared pieces, as views valid only while htmlFile's text
 * lives.
 */
#include "pages/page_files.h"

#include <algorithm>

namespace pages {

std::array<std::string_view, 1 + kSharedPieces.size()> pageFiles(std::string_view htmlFile) {
  std::array<std::string_view, 1 + kSharedPieces.size()> files;
  files[0] = htmlFile;
  std::copy(kSharedPieces.begin(), kSharedPieces.end(), files.begin() + 1);
  return files;
}

}  // namespace pages
