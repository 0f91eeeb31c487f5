// From a decoded request path to the page file: whatever the bytes, a path
// that is not refused must name a file inside the site directory (relative,
// no NUL, no "..", no "\" or ":"), and the back-office gate must close
// exactly the paths it is meant to close.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_path.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool hasDotDotElement(std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (s.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// The gate, restated: the "/quorval/" prefix in any letter case, unless the
// path ends in "index.html" or passes through a css, js or images folder.
bool gateExpected(std::string_view p) {
  if (p.size() < 9) return false;
  for (size_t i = 0; i < 9; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "/quorval/"[i]) return false;
  }
  if (p.ends_with("index.html")) return false;
  for (std::string_view open : {"/css/", "/js/", "/images/"})
    if (p.find(open) != std::string_view::npos) return false;
  return true;
}

// How the file system reads a rooted path: "." and empty elements vanish and
// ".." climbs (never above the root). A path whose last element names no
// file of its own (a trailing "/", or one that vanished) names a folder: "/"
// ends it. (Where one file has several spellings, Windows, the page handler
// asks the gate again of the name the file layer resolved.)
std::string resolve(std::string_view p) {
  std::vector<std::string_view> kept;
  bool folder = false;
  size_t start = 1;
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string_view e = p.substr(start, i - start);
    start = i + 1;
    folder = true;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(e);
    folder = false;
  }
  std::string out;
  for (std::string_view e : kept) {
    out += '/';
    out += e;
  }
  if (out.empty() || folder) out += '/';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Paths reach the handler rooted: the router adds the leading "/".
  std::string path = "/" + std::string(reinterpret_cast<const char*>(data), size);

  if (pages::gateApplies(path) != gateExpected(path)) fail();
  if (pages::unsafePagePath(path)) return 0;

  // A path let through is read by the file system as the gate read it: a
  // visitor without a session never reaches a gated file by another spelling.
  if (gateExpected(resolve(path)) && !pages::gateApplies(path)) fail();

  pages::PageNames n = pages::pageNames(path);
  for (std::string_view name : {std::string_view(n.htmlFile), n.cleanPath}) {
    if (!name.empty() && name.front() == '/') fail();  // absolute: outside the site
    if (name.find('\0') != std::string_view::npos) fail();  // cut short by the system
    if (name.find_first_of("\\:") != std::string_view::npos) fail();
    if (hasDotDotElement(name)) fail();
  }
  if (n.htmlFile.size() <= 5 || !n.htmlFile.ends_with(".html")) fail();
  if (n.htmlFile != n.basePath + ".html") fail();
  if (!n.ext.empty() && n.ext.front() != '.') fail();
  if (n.ext.find('/') != std::string_view::npos) fail();
  std::string page = pages::currentPage(n.basePath);
  if (page.find('/') != std::string::npos) fail();
  // The file the fallback sends is "." followed by the path: inside the site too.
  std::string fallback = "." + path;
  if (fallback.compare(0, 2, "./") != 0 || fallback.compare(0, 3, ".//") == 0) fail();
  return 0;
}
