#include "pages/page_files.h"

namespace pages {

std::vector<std::string> pageFiles(const std::string& htmlFile) {
  std::vector<std::string> files{htmlFile};
  files.insert(files.end(), kSharedPieces.begin(), kSharedPieces.end());
  return files;
}

}  // namespace pages
