#include "lib/tmpl/file_text.h"

#include <algorithm>
#include <cstring>

#include "lib/base/ascii.h"
#include "lib/fs/fs.h"
#include "lib/fs/read_batch.h"

namespace tmpl::detail {

namespace {

// The reason as the C library words it, lower-cased ("no such file or
// directory"); on Windows the same words for the same failures, so an error
// text reads alike on both systems.
std::string reasonOf(const base::Error& err) {
  std::string m = err.text;
#ifdef _WIN32
  if (m != fs::kNotAFile) {
    if (is(err.code, fs::Errc::kNotFound)) m = "no such file or directory";
    if (is(err.code, fs::Errc::kPermission)) m = "permission denied";
  }
#endif
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = base::asciiLower(m[0]);
  }
  return m;
}

}  // namespace

namespace {

// "open PATH: reason"; the file it is about is also kept apart for tools.
base::Error fileError(const char* verb, std::string_view path, const std::string& why) {
  base::Error e(std::string(verb) + " " + std::string(path) + ": " + why);
  e.at.name = std::string(path);
  e.reason = e.text;
  return e;
}

}  // namespace

base::Result<std::string_view> readFileText(std::string_view root, std::string_view path, Arena& arena) {
  std::string opened(root);
  if (!root.empty()) opened += '/';
  opened += path;
  // Through the file layer: UTF-8 names on Windows too, and nothing but a
  // regular file or a folder is opened (a device or a FIFO would hang the
  // read).
  fs::File file;
  fs::FileInfo info;
  if (fs::Status st = fs::open(opened, file, info); !st.ok()) {
    return fileError("open", path, reasonOf(st.error()));
  }
  if (info.isDir) return fileError("read", path, "is a directory");
  // One read of the file's size as a rule; a file that shrank meanwhile ends
  // early, and what it grew by is left for the next request.
  const size_t want = static_cast<size_t>(info.size);
  char* buf = arena.chars(std::max<size_t>(want, 1));
  size_t have = 0;
  while (have < want) {
    size_t got = 0;
    if (fs::Status st = file.readAt(buf + have, want - have, have, got); !st.ok()) {
      return fileError("read", path, reasonOf(st.error()));
    }
    if (got == 0) break;
    have += got;
  }
  return std::string_view(buf, have);
}

namespace {

// Room for one file of a batch. Template files are a few KiB; a larger one
// fills its room and is read again the ordinary way.
constexpr size_t kRoom = 16 * 1024;

// "root/path" (or the path alone) as a C string in the arena: the batch
// needs every name at once, and the arena spares an allocation each.
const char* inRoot(std::string_view root, std::string_view path, Arena& arena) {
  const size_t sep = root.empty() ? 0 : 1;
  char* p = arena.chars(root.size() + sep + path.size() + 1);
  std::memcpy(p, root.data(), root.size());
  if (sep) p[root.size()] = '/';
  std::memcpy(p + root.size() + sep, path.data(), path.size());
  p[root.size() + sep + path.size()] = '\0';
  return p;
}

}  // namespace

std::vector<base::Result<std::string_view>> readFileTexts(std::string_view root, std::span<const std::string_view> paths,
                                                          Arena& arena) {
  std::vector<base::Result<std::string_view>> texts;
  texts.reserve(paths.size());
  if (!fs::canBatch()) {
    for (std::string_view path : paths) texts.push_back(readFileText(root, path, arena));
    return texts;
  }
  for (size_t from = 0; from < paths.size(); from += fs::kBatchFiles) {
    const size_t n = std::min(fs::kBatchFiles, paths.size() - from);
    const char* names[fs::kBatchFiles];
    char* bufs[fs::kBatchFiles];
    long got[fs::kBatchFiles];
    for (size_t i = 0; i < n; ++i) names[i] = inRoot(root, paths[from + i], arena);
    char* room = arena.chars(n * kRoom);
    for (size_t i = 0; i < n; ++i) bufs[i] = room + i * kRoom;
    const bool batched = fs::readBatch({names, n}, {bufs, n}, kRoom, {got, n});
    // The last file's unused room goes back to the arena for the trees.
    if (batched && got[n - 1] >= 0 && static_cast<size_t>(got[n - 1]) < kRoom) {
      arena.shrinkLast(room, n * kRoom, (n - 1) * kRoom + static_cast<size_t>(got[n - 1]));
    }
    for (size_t i = 0; i < n; ++i) {
      // A short read of a regular file is its end (io_uring itself goes on
      // after a partial buffered read); a full room may have more behind it.
      // Nothing at all is what a FIFO or a device without data gives too,
      // so an empty file is read again the ordinary way, which tells.
      if (batched && got[i] > 0 && static_cast<size_t>(got[i]) < kRoom) {
        texts.emplace_back(std::string_view(bufs[i], static_cast<size_t>(got[i])));
      } else {
        texts.push_back(readFileText(root, paths[from + i], arena));
      }
    }
  }
  return texts;
}

}  // namespace tmpl::detail
