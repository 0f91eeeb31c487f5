#include "lib/fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/syscall.h>

#include <atomic>
#include <climits>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/base/system_error.h"

namespace fs {

bool hasWindowsAlias(std::string_view name) {
  size_t start = 0;
  // A drive letter ("C:") may open an absolute name.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    start = 2;
  if (name.find(':', start) != std::string_view::npos) return true;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view element = name.substr(start, end - start);
    if (!element.empty() && element != "." && element != ".." &&
        (element.back() == '.' || element.back() == ' '))
      return true;
    start = end + 1;
  }
  return false;
}

void placeIn(std::string_view resolved, std::string_view resolvedRoot, std::string_view given, Found& out) {
  if (given.starts_with('/')) given.remove_prefix(1);
  // A root that is a drive's or the system's own ("C:/", "/") ends in "/".
  while (resolvedRoot.ends_with('/')) resolvedRoot.remove_suffix(1);
  std::string_view rest;
  if (resolved.size() > resolvedRoot.size() && resolved.starts_with(resolvedRoot) &&
      resolved[resolvedRoot.size()] == '/') {
    rest = resolved.substr(resolvedRoot.size() + 1);
  } else if (resolved != resolvedRoot) {
    // Out of the folder: no name in it to go by but the given one.
    out.name.assign(given);
    out.renamed = false;
    out.inRoot = false;
    out.outside.assign(resolved);
    return;
  }
  out.name.assign(rest);
  if (given.ends_with('/') && !out.name.empty() && !out.name.ends_with('/')) out.name += '/';
  out.renamed = out.name != given;
  out.inRoot = true;
  out.outside.clear();
}

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
#ifdef _WIN32
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
#else
    throughLink_ = o.throughLink_;
    o.handle_ = -1;
#endif
  }
  return *this;
}

File::~File() { close(); }

namespace {
// The kind of a system error number, given the numbers that mean each kind.
template <class Code>
Errc kindOf(Code code, std::initializer_list<Code> notFound, std::initializer_list<Code> permission) {
  if (std::find(notFound.begin(), notFound.end(), code) != notFound.end()) return Errc::kNotFound;
  if (std::find(permission.begin(), permission.end(), code) != permission.end()) return Errc::kPermission;
  return Errc::kOther;
}
}  // namespace

#ifndef _WIN32

namespace {
base::Error fromErrno(int e) {
  return makeError(kindOf(e, {ENOENT, ENOTDIR, ENAMETOOLONG}, {EACCES, EPERM}), std::strerror(e));
}
}  // namespace

bool File::isOpen() const { return handle_ >= 0; }

void File::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  throughLink_ = false;
}

bool File::throughLink() const { return throughLink_; }

namespace {
// Only regular files and folders are anything to read.
Status infoOf(const struct ::stat& st, FileInfo& out) {
  out.isDir = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  if (!out.isDir && !out.isRegular) return makeError(Errc::kNotFound, std::string(kNotAFile));
  out.size = out.isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  out.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  out.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  out.mtimeUnknown = false;
  return {};
}
}  // namespace

namespace {

// Whether an element of the NUL-terminated name from byte `from` on is a
// symbolic link: a look (lstat) at each. The name is cut at each "/" in
// turn and put back. last gets what the last look saw.
Status passesLink(char* name, size_t from, bool& linked, struct ::stat& last) {
  linked = false;
  const size_t size = std::strlen(name);
  size_t i = from;
  while (i < size && name[i] == '/') ++i;  // the folder given first is followed as it is
  while (i < size) {
    size_t end = i;
    while (end < size && name[end] != '/') ++end;
    const char saved = name[end];
    name[end] = '\0';
    const int r = ::lstat(name, &last);
    const int e = errno;
    name[end] = saved;
    if (r != 0) return fromErrno(e);
    if (S_ISLNK(last.st_mode)) {
      linked = true;
      return {};
    }
    i = end;
    while (i < size && name[i] == '/') ++i;
  }
  return {};
}

// Systems without openat2 (kernels before 5.6; sandboxes that refuse calls
// they do not know, with ENOSYS or EPERM) say so once; the looks of
// passesLink stand in for it from then on.
std::atomic<bool> noOpenat2{false};

// Opens name without following any symbolic link on the way: -1 with errno
// ELOOP when one is there, ENOSYS when the system cannot tell this way.
int openWithoutLinks(const char* name, int flags) {
#ifdef SYS_openat2
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
#else
  (void)name;
  (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

}  // namespace

Status open(const std::string& name, File& out, FileInfo& info) {
  out.close();
  if (name.find('\0') != std::string::npos) return makeError(Errc::kNotFound, "invalid name");
  // O_NONBLOCK: opening a FIFO without a writer, or a terminal, would wait.
  // It changes nothing for a regular file or a folder, and nothing else is
  // kept open long enough to be read.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // Opened without following links first (one system call, as a plain
  // open): a name that passes a link, or that this open refused for any
  // reason but a missing file, is opened as always, and marked when it
  // passes a link, so that what it reached can be judged by where it lies.
  // The plain open gives the error that counts.
  int fd = openWithoutLinks(name.c_str(), kFlags);
  bool linked = false;
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
    if (errno == ELOOP) {
      linked = true;
    } else {
      // Told by a look at each element instead; a name that cannot be
      // looked at is taken as passing a link.
      std::string copy = name;
      struct ::stat st;
      bool seen = false;
      const Status looked = passesLink(copy.data(), 0, seen, st);
      linked = !looked.ok() || seen;
    }
    do {
      fd = ::open(name.c_str(), kFlags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return fromErrno(errno);
  struct ::stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fromErrno(e);
  }
  if (Status err = infoOf(st, info); !err.ok()) {
    ::close(fd);
    return err;
  }
  out.handle_ = fd;
  out.throughLink_ = linked;
  return {};
}

namespace {
// The resolved absolute path of a name (links followed), or of an open file
// as the system holds it (/proc/self/fd): the place opened, not a second
// walk through its name. Empty when neither can be told.
std::string resolvedPath(const char* name, int fd) {
  if (fd >= 0) {
    char link[40], buf[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buf, PATH_MAX);
    if (n > 0 && buf[0] == '/') return std::string(buf, static_cast<size_t>(n));
  }
  std::string out;
  if (char* real = ::realpath(name, nullptr)) {
    out = real;
    std::free(real);
  }
  return out;
}

std::string joined(std::string_view top, std::string_view name) {
  std::string full(top);
  if (!name.starts_with('/')) full += '/';
  full += name;
  return full;
}
}  // namespace

Status placeOf(std::string_view root, std::string_view given, const File& file, Found& out) {
  const std::string top(root.empty() ? std::string_view(".") : root);
  const std::string file_path = resolvedPath(joined(top, given).c_str(), file.native());
  const std::string top_path = resolvedPath(top.c_str(), -1);
  if (file_path.empty() || top_path.empty())
    return makeError(Errc::kOther, "cannot tell where the name leads");
  placeIn(file_path, top_path, given, out);
  return {};
}

Status lookUp(std::string_view root, std::string_view name, Found& out, Resolve how) {
  // A look at each element of the name: one that is a symbolic link sends
  // the name to be opened and placed (placeOf); without one the name is
  // the place, and the last look tells what it is. The full name is put
  // together on the stack when it fits (every request asks).
  const std::string_view top = root.empty() ? std::string_view(".") : root;
  const std::string_view sep = name.starts_with('/') ? "" : "/";
  out.name.assign(name.starts_with('/') ? name.substr(1) : name);
  out.renamed = false;
  out.inRoot = true;
  out.outside.clear();
  if (top.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return makeError(Errc::kNotFound, "invalid name");
  char small[256];
  std::string large;
  const size_t size = top.size() + sep.size() + name.size();
  char* full = small;
  if (size >= sizeof small) {
    large.resize(size + 1);
    full = large.data();
  }
  std::memcpy(full, top.data(), top.size());
  std::memcpy(full + top.size(), sep.data(), sep.size());
  std::memcpy(full + top.size() + sep.size(), name.data(), name.size());
  full[size] = '\0';
  struct ::stat st;
  if (how == Resolve::kKind) {
    if (::stat(full, &st) != 0) return fromErrno(errno);
    return infoOf(st, out.info);
  }
  bool linked = false;
  if (Status err = passesLink(full, top.size(), linked, st); !err.ok()) return err;
  if (!linked) {
    // The name is the folder itself, or ends in "/" (which must be a folder).
    if (out.name.empty() || out.name.ends_with('/')) {
      if (::stat(full, &st) != 0) return fromErrno(errno);
    }
    return infoOf(st, out.info);
  }
  File file;
  if (Status err = open(std::string(full, size), file, out.info); !err.ok()) return err;
  return placeOf(root, name, file, out);
}

Status File::stat(FileInfo& out) const {
  struct ::stat st;
  if (::fstat(handle_, &st) != 0) return fromErrno(errno);
  return infoOf(st, out);
}

Status File::readAt(char* buf, size_t n, uint64_t offset, size_t& got) const {
  return fs::readAt(handle_, buf, n, offset, got);
}

Status readAt(NativeFile file, char* buf, size_t n, uint64_t offset, size_t& got) {
  ssize_t r;
  do {
    r = ::pread(file, buf, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fromErrno(errno);
  got = static_cast<size_t>(r);
  return {};
}

bool duplicate(NativeFile file, NativeFile& out) {
  int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  out = fd;
  return true;
}

void closeNative(NativeFile file) { ::close(file); }

Status openTemporary(NativeFile& out) {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    out = fd;
    return {};
  }
#endif
  std::string name = folder + "/tavin-web-XXXXXX";
  fd = ::mkstemp(name.data());
  if (fd < 0) {
    base::Error e = fromErrno(errno);
    e.text = folder + ": " + e.text;
    return e;
  }
  ::unlink(name.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  out = fd;
  return {};
}

Status writeAt(NativeFile file, const char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t r = ::pwrite(file, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fromErrno(r < 0 ? errno : EIO);
    buf += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return {};
}

Status File::readDir(std::vector<DirEntry>& out) const {
  out.clear();
  int fd = ::dup(handle_);
  if (fd < 0) return fromErrno(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return fromErrno(e);
  }
  ::rewinddir(dir);
  Status err;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) err = fromErrno(errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name.assign(name);
    if (ent->d_type == DT_DIR) {
      e.isDir = true;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct ::stat st;
      if (::fstatat(handle_, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.isDir = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);  // closes fd
  return err;
}

#else  // _WIN32

namespace {
base::Error fromWinError(DWORD e) {
  const Errc kind = kindOf<DWORD>(
      e,
      {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE,
       ERROR_DIRECTORY, ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH},
      {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION});
  return makeError(kind, base::systemErrorText(static_cast<int>(e)));
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
}  // namespace

bool File::isOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void File::close() {
  if (isOpen()) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  path_.clear();
}

// The name in the system's own form: "\\" separators, UTF-16.
std::wstring nativeName(const std::string& name) {
  std::string native = name;
  for (char& c : native)
    if (c == '/') c = '\\';
  return widen(native);
}

Status open(const std::string& name, File& out, FileInfo& info) {
  out.close();
  if (name.find('\0') != std::string::npos) return makeError(Errc::kNotFound, "invalid name");
  if (hasWindowsAlias(name)) return makeError(Errc::kNotFound, "invalid name");
  std::wstring wide = nativeName(name);
  // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened too. A device
  // name (AUX, COM1, NUL, CONIN$, also as "aux.html" on older Windows)
  // opens the device: it is told apart by the handle's type below and
  // closed before anything is read from it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // The console's names (CON, CONIN$) in a process without a console.
    if (e == ERROR_INVALID_HANDLE) return makeError(Errc::kNotFound, std::string(kNotAFile));
    return fromWinError(e);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return makeError(Errc::kNotFound, std::string(kNotAFile));
  }
  out.handle_ = h;
  out.path_ = std::move(wide);
  if (Status err = out.stat(info); !err.ok()) {
    out.close();
    return err;
  }
  return {};
}

namespace {

// The path the system resolved for an open file or folder
// ("\\?\C:\site\quorval\main.html"): long names, the letter case on disk,
// links followed.
bool finalName(HANDLE h, std::wstring& out) {
  out.resize(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < out.size()) {
      out.resize(n);
      return true;
    }
    out.resize(n + 1);
  }
}

// The final path of an open file, "/"-separated UTF-8, as placeIn takes it.
bool finalPlace(HANDLE h, std::string& out) {
  std::wstring wide;
  if (!finalName(h, wide)) return false;
  out = narrow(wide);
  for (char& c : out)
    if (c == '\\') c = '/';
  return true;
}

}  // namespace

bool File::throughLink() const {
  // The name leads where it spells when the final path ends in its
  // elements, in the letter case Windows ignores; a short name, a junction
  // or a link on the way makes them differ. "." steps are left out; a name
  // with ".." is taken as passing a link.
  std::wstring final;
  if (!finalName(static_cast<HANDLE>(handle_), final)) return true;
  std::wstring_view rest(final);
  std::wstring_view name(path_);
  while (!name.empty()) {
    const size_t cut = name.find_last_of(L"\\/");
    const std::wstring_view element = cut == std::wstring_view::npos ? name : name.substr(cut + 1);
    name = cut == std::wstring_view::npos ? std::wstring_view() : name.substr(0, cut);
    if (element.empty() || element == L".") continue;
    if (element == L"..") return true;
    while (rest.ends_with(L'\\')) rest.remove_suffix(1);
    if (rest.size() < element.size()) return true;
    const std::wstring_view tail = rest.substr(rest.size() - element.size());
    if (CompareStringOrdinal(tail.data(), static_cast<int>(tail.size()), element.data(),
                             static_cast<int>(element.size()), TRUE) != CSTR_EQUAL)
      return true;
    rest.remove_suffix(element.size());
    if (!rest.empty() && rest.back() != L'\\') return true;
  }
  return false;
}

Status placeOf(std::string_view root, std::string_view given, const File& file, Found& out) {
  // The folder's own resolved path is taken anew each time: nothing about
  // the site's files outlives a request.
  const std::string folder(root.empty() ? std::string_view(".") : root);
  File top;
  FileInfo topInfo;
  std::string filePlace, topPlace;
  if (!finalPlace(static_cast<HANDLE>(file.native()), filePlace) || !open(folder, top, topInfo).ok() ||
      !finalPlace(static_cast<HANDLE>(top.native()), topPlace))
    return makeError(Errc::kOther, "cannot tell the name the file was opened by");
  placeIn(filePlace, topPlace, given, out);
  return {};
}

Status lookUp(std::string_view root, std::string_view name, Found& out, Resolve) {
  const std::string folder(root.empty() ? std::string_view(".") : root);
  out.name.assign(name.starts_with('/') ? name.substr(1) : name);
  out.renamed = false;
  out.inRoot = true;
  out.outside.clear();
  File file;
  if (Status err = open(folder + "/" + out.name, file, out.info); !err.ok()) return err;
  return placeOf(root, name, file, out);
}

Status File::stat(FileInfo& out) const {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(handle_), &fi)) return fromWinError(GetLastError());
  out.isDir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.isRegular = !out.isDir && GetFileType(static_cast<HANDLE>(handle_)) == FILE_TYPE_DISK;
  out.size = out.isRegular ? (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow : 0;
  const uint64_t ticks =
      (static_cast<uint64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) | fi.ftLastWriteTime.dwLowDateTime;
  out.mtimeUnknown = ticks == 0;
  // 100-nanosecond ticks since 1601-01-01.
  const int64_t sinceEpoch = static_cast<int64_t>(ticks) - 116444736000000000LL;
  int64_t sec = sinceEpoch / 10000000;
  int64_t rem = sinceEpoch % 10000000;
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  out.mtimeSec = sec;
  out.mtimeNsec = static_cast<int32_t>(rem * 100);
  return {};
}

Status File::readAt(char* buf, size_t n, uint64_t offset, size_t& got) const {
  return fs::readAt(handle_, buf, n, offset, got);
}

bool duplicate(NativeFile file, NativeFile& out) {
  HANDLE h = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(file), GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  out = h;
  return true;
}

void closeNative(NativeFile file) { CloseHandle(static_cast<HANDLE>(file)); }

Status openTemporary(NativeFile& out) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"tvw", 0, name)) {
    base::Error e = fromWinError(GetLastError());
    e.text = narrow(folder) + ": " + e.text;
    return e;
  }
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    base::Error e = fromWinError(GetLastError());
    DeleteFileW(name);
    return e;
  }
  out = h;
  return {};
}

Status writeAt(NativeFile file, const char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), wrote = 0;
    if (!WriteFile(static_cast<HANDLE>(file), buf, want, &wrote, &ov)) return fromWinError(GetLastError());
    if (wrote == 0) return fromWinError(ERROR_WRITE_FAULT);
    buf += wrote;
    n -= wrote;
    offset += wrote;
  }
  return {};
}

Status readAt(NativeFile file, char* buf, size_t n, uint64_t offset, size_t& got) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD r = 0;
  if (!ReadFile(static_cast<HANDLE>(file), buf, static_cast<DWORD>(n), &r, &ov)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) {
      got = 0;
      return {};
    }
    return fromWinError(e);
  }
  got = r;
  return {};
}

Status File::readDir(std::vector<DirEntry>& out) const {
  out.clear();
  std::wstring pattern = path_;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return fromWinError(GetLastError());
  do {
    if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
    DirEntry e;
    e.name = narrow(fd.cFileName);
    e.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return fromWinError(e);
  return {};
}

#endif

}  // namespace fs
