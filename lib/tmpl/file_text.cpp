#include "lib/tmpl/file_text.h"

#include "lib/tmpl/file_batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tmpl::detail {

namespace {

#ifdef _WIN32
using Stat = struct _stat64;
int openRead(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }
int statOf(int fd, Stat& st) { return ::_fstat64(fd, &st); }
long readSome(int fd, char* buf, size_t n) {
  return ::_read(fd, buf, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
void closeFd(int fd) { ::_close(fd); }
bool isRegular(const Stat& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
using Stat = struct stat;
int openRead(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
int statOf(int fd, Stat& st) { return ::fstat(fd, &st); }
long readSome(int fd, char* buf, size_t n) { return static_cast<long>(::read(fd, buf, n)); }
void closeFd(int fd) { ::close(fd); }
bool isRegular(const Stat& st) { return S_ISREG(st.st_mode); }
#endif

std::string systemMessage(int err) {
  std::string m = std::strerror(err);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = static_cast<char>(m[0] + 32);
  }
  return m;
}

// Reads up to `want` bytes into buf; the count, or -1 with errno set.
long readFull(int fd, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    long r = readSome(fd, buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

}  // namespace

base::Result<std::string_view> readFileText(std::string_view root, const std::string& path, Arena& arena) {
  const std::string opened = root.empty() ? path : std::string(root) + "/" + path;
  int fd = openRead(opened.c_str());
  if (fd < 0) {
    const int e = errno;
    // Linux opens a folder and fails the read; Windows refuses the open
    // ("permission denied"). Both say what is wrong the same way.
    std::error_code ec;
    if (std::filesystem::is_directory(opened, ec)) return base::makeError("read " + path + ": is a directory");
    return base::makeError("open " + path + ": " + systemMessage(e));
  }
  Stat st{};
  if (statOf(fd, st) != 0) {
    int e = errno;
    closeFd(fd);
    return base::makeError("read " + path + ": " + systemMessage(e));
  }
  // A regular file is read in one call of its size; anything else (a
  // directory fails here with the system's reason) until it ends.
  size_t want = isRegular(st) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 4096;
  char* buf = arena.chars(want);
  size_t have = 0;
  for (;;) {
    long r = readFull(fd, buf + have, want - have);
    if (r < 0) {
      int e = errno;
      closeFd(fd);
      return base::makeError("read " + path + ": " + systemMessage(e));
    }
    have += static_cast<size_t>(r);
    if (have < want || isRegular(st)) break;
    // Not a regular file and the room is full: more room, keep reading.
    char* bigger = arena.chars(want * 2);
    std::memcpy(bigger, buf, have);
    buf = bigger;
    want *= 2;
  }
  closeFd(fd);
  return std::string_view(buf, have);
}

namespace {

// Room for one file of a batch. Template files are a few KiB; a larger one
// fills its room and is read again the ordinary way.
constexpr size_t kRoom = 16 * 1024;

// "root/path" (or the path alone) as a C string in the arena: the batch
// needs every name at once, and the arena spares an allocation each.
const char* inRoot(std::string_view root, const std::string& path, Arena& arena) {
  const size_t sep = root.empty() ? 0 : 1;
  char* p = arena.chars(root.size() + sep + path.size() + 1);
  std::memcpy(p, root.data(), root.size());
  if (sep) p[root.size()] = '/';
  std::memcpy(p + root.size() + sep, path.data(), path.size());
  p[root.size() + sep + path.size()] = '\0';
  return p;
}

}  // namespace

std::vector<base::Result<std::string_view>> readFileTexts(std::string_view root, std::span<const std::string> paths,
                                                          Arena& arena) {
  std::vector<base::Result<std::string_view>> texts;
  texts.reserve(paths.size());
  if (!canBatch()) {
    for (const std::string& path : paths) texts.push_back(readFileText(root, path, arena));
    return texts;
  }
  for (size_t from = 0; from < paths.size(); from += kBatchFiles) {
    const size_t n = std::min(kBatchFiles, paths.size() - from);
    const char* names[kBatchFiles];
    char* bufs[kBatchFiles];
    long got[kBatchFiles];
    for (size_t i = 0; i < n; ++i) names[i] = inRoot(root, paths[from + i], arena);
    char* room = arena.chars(n * kRoom);
    for (size_t i = 0; i < n; ++i) bufs[i] = room + i * kRoom;
    const bool batched = readBatch({names, n}, {bufs, n}, kRoom, {got, n});
    // The last file's unused room goes back to the arena for the trees.
    if (batched && got[n - 1] >= 0 && static_cast<size_t>(got[n - 1]) < kRoom) {
      arena.shrinkLast(room, n * kRoom, (n - 1) * kRoom + static_cast<size_t>(got[n - 1]));
    }
    for (size_t i = 0; i < n; ++i) {
      // A short read of a regular file is its end (io_uring itself goes on
      // after a partial buffered read); a full room may have more behind it.
      if (batched && got[i] >= 0 && static_cast<size_t>(got[i]) < kRoom) {
        texts.emplace_back(std::string_view(bufs[i], static_cast<size_t>(got[i])));
      } else {
        texts.push_back(readFileText(root, paths[from + i], arena));
      }
    }
  }
  return texts;
}

}  // namespace tmpl::detail
