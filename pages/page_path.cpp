#include "pages/page_path.h"

#include "auth/back_office.h"
#include "lib/base/ascii.h"
#include "lib/base/const_text.h"

namespace pages {

namespace {
// Calls f(element, last) for each element of a rooted path.
template <class F>
void forEachElement(std::string_view p, F f) {
  std::string_view rest = p.substr(1);
  size_t i = 0;
  for (;;) {
    size_t j = rest.find('/', i);
    const bool last = j == std::string_view::npos;
    f(rest.substr(i, (last ? rest.size() : j) - i), last);
    if (last) return;
    i = j + 1;
  }
}

}  // namespace

bool unsafePagePath(std::string_view p) {
  // A NUL ends a file name early in the system calls ("main.html\0index.html"
  // would open main.html past the gate).
  // One pass over the bytes: a page request comes here twice (its lane, then
  // its handler).
  for (char c : p)
    if (c == '\\' || c == ':' || c == '\0') return true;
  if (p.empty()) return false;  // CONNECT to an authority: no file is named
  if (p.front() != '/') return true;
  bool unsafe = false;
  forEachElement(p, [&](std::string_view e, bool last) {
    if (e == "." || e == ".." || (e.empty() && !last)) unsafe = true;
  });
  return unsafe;
}

bool mayBeShortName(std::string_view p) { return p.find('~') != std::string_view::npos; }

bool gateApplies(std::string_view p) {
  static constexpr base::ConstText prefix = base::joinText({"/", auth::kBackOfficeFolder, "/"});
  if (!base::equalsIgnoreCase(p.substr(0, prefix.size), prefix.view())) return false;
  if (p.ends_with("index.html")) return false;
  // No element named css, js or images before the last: one pass over the
  // slashes (every page request asks).
  for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
    const std::string_view rest = p.substr(slash + 1);
    if (rest.starts_with("css/") || rest.starts_with("js/") || rest.starts_with("images/")) return false;
  }
  return true;
}

PageNames pageNames(std::string_view path) {
  PageNames n;
  n.cleanPath = path.substr(path.empty() || path[0] != '/' ? 0 : 1);
  std::string_view base = n.cleanPath;
  if (base.ends_with(".html")) base.remove_suffix(5);
  if (base.ends_with("/")) base.remove_suffix(1);
  if (base.empty()) base = "index";
  n.basePath = base;
  const size_t slash = n.cleanPath.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? n.cleanPath : n.cleanPath.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) n.ext = last.substr(dot);
  n.htmlFile.reserve(base.size() + 5);
  n.htmlFile.append(base).append(".html");
  return n;
}

std::string currentPage(std::string_view basePath) {
  size_t slash = basePath.rfind('/');
  return std::string(slash == std::string_view::npos ? basePath : basePath.substr(slash + 1));
}

}  // namespace pages
