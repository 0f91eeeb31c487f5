#include "sitecheck/site_files.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "lib/fs/fs.h"

namespace sitecheck {

namespace {

// Links may lead in circles; no site nests this deep.
constexpr int kMaxDepth = 32;

bool namedLikeHtml(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return base::equalsIgnoreCase(ext, ".html") || base::equalsIgnoreCase(ext, ".htm");
}

// Whether the open file holds a template action. A file that cannot be read
// holds none that a visitor could see either.
bool hasActions(const fs::File& file, uint64_t size) {
  std::string text(static_cast<size_t>(size), '\0');
  size_t have = 0;
  while (have < text.size()) {
    size_t got = 0;
    if (!file.readAt(text.data() + have, text.size() - have, have, got).ok() || got == 0) break;
    have += got;
  }
  text.resize(have);
  return text.find("{{") != std::string::npos;
}

void walk(const std::string& root, const std::string& rel, const fs::File& dir, int depth,
          std::vector<SiteEntry>& out) {
  std::vector<fs::DirEntry> names;
  if (!dir.readDir(names).ok() || depth > kMaxDepth) return;
  for (const fs::DirEntry& e : names) {
    SiteEntry entry;
    entry.path = rel.empty() ? e.name : rel + "/" + e.name;
    fs::File file;
    fs::FileInfo info;
    if (!fs::open(root + "/" + entry.path, file, info).ok()) continue;
    entry.isDir = info.isDir;
    if (info.isRegular && namedLikeHtml(e.name)) entry.templateText = hasActions(file, info.size);
    out.push_back(entry);
    if (info.isDir) walk(root, entry.path, file, depth + 1, out);
  }
}

}  // namespace

base::Result<std::vector<SiteEntry>> listSite(const std::string& root) {
  fs::File top;
  fs::FileInfo info;
  if (fs::Status st = fs::open(root, top, info); !st.ok()) return st.error();
  if (!info.isDir) return base::makeError("not a folder");
  std::vector<fs::DirEntry> probe;
  if (fs::Status st = top.readDir(probe); !st.ok()) return st.error();
  std::vector<SiteEntry> out;
  walk(root, "", top, 0, out);
  std::sort(out.begin(), out.end(), [](const SiteEntry& a, const SiteEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace sitecheck
