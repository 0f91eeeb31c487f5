#include "pages/page_path.h"

namespace pages {

namespace {
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// On Windows "quorval." and "quorval " open the folder "quorval", and
// "QUORVA~1" may be its short name: such a path would reach back-office
// files while missing the gate's "/quorval/" test. Elsewhere these are
// ordinary names.
bool windowsAliasElement(std::string_view element) {
#ifdef _WIN32
  if (element.empty()) return false;
  return element.back() == '.' || element.back() == ' ' || element.find('~') != std::string_view::npos;
#else
  (void)element;
  return false;
#endif
}

}  // namespace

bool unsafePagePath(std::string_view p) {
  if (p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return true;
  // A NUL ends a file name early in the system calls ("main.html\0index.html"
  // would open main.html past the gate), and a path that starts with "//"
  // (from "/%2F...") names an absolute file once its leading "/" is dropped.
  if (p.find('\0') != std::string_view::npos || p.substr(0, 2) == "//") return true;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view element = p.substr(i, j - i);
    if (element == "..") return true;
    if (windowsAliasElement(element)) return true;
    i = j + 1;
  }
  return false;
}

bool gateApplies(std::string_view p) {
  static constexpr std::string_view prefix = "/quorval/";
  if (p.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  if (endsWith(p, "index.html")) return false;
  for (std::string_view open : {"/css/", "/js/", "/images/"})
    if (p.find(open) != std::string_view::npos) return false;
  return true;
}

PageNames pageNames(std::string_view path) {
  PageNames n;
  n.cleanPath = std::string(path.substr(path.empty() || path[0] != '/' ? 0 : 1));
  std::string_view base = n.cleanPath;
  if (endsWith(base, ".html")) base.remove_suffix(5);
  if (endsWith(base, "/")) base.remove_suffix(1);
  n.basePath = base.empty() ? "index" : std::string(base);
  size_t slash = n.cleanPath.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(n.cleanPath)
                                                     : std::string_view(n.cleanPath).substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) n.ext = std::string(last.substr(dot));
  n.htmlFile = n.basePath + ".html";
  return n;
}

std::string currentPage(std::string_view basePath) {
  size_t slash = basePath.rfind('/');
  return std::string(slash == std::string_view::npos ? basePath : basePath.substr(slash + 1));
}

}  // namespace pages
