#include "sitecheck/site_files.h"

#include <algorithm>

#include "auth/back_office.h"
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

// Whether the entry at entry.path, opened as file, is itself a link: it
// leads somewhere other than its name in the site. Entries under a link
// already met (underLink) are reached through that one and not asked.
void placeLink(const std::string& root, const fs::File& file, SiteEntry& entry) {
  if (!file.throughLink()) return;
  fs::Found found;
  if (!fs::placeOf(root, entry.path, file, found).ok()) return;
  std::string_view name = found.name;
  if (name.ends_with('/')) name.remove_suffix(1);
  if (found.inRoot && name == entry.path) return;  // the site's folder itself is reached through a link
  entry.link = true;
  entry.linkOutside = !found.inRoot;
  entry.linkTo = found.inRoot ? std::string(name) + (entry.isDir ? "/" : "") : found.outside;
}

void walk(const std::string& root, const std::string& rel, const fs::File& dir, int depth, bool underLink,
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
    if (!underLink) placeLink(root, file, entry);
    if (info.isRegular && namedLikeHtml(e.name)) entry.templateText = hasActions(file, info.size);
    out.push_back(entry);
    // The back office is followed wherever it leads, as the server follows
    // /quorval/; another link into the site is not: what it leads to is
    // listed under its own name.
    if (info.isDir && (!entry.link || entry.linkOutside || entry.path == auth::kBackOfficeFolder))
      walk(root, entry.path, file, depth + 1, underLink || entry.link, out);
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
  walk(root, "", top, 0, false, out);
  std::sort(out.begin(), out.end(), [](const SiteEntry& a, const SiteEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace sitecheck
