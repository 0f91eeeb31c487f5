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

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
#ifdef _WIN32
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
#else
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
}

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

Status open(const std::string& name, File& out, FileInfo& info) {
  out.close();
  if (name.find('\0') != std::string::npos) return makeError(Errc::kNotFound, "invalid name");
  // O_NONBLOCK: opening a FIFO without a writer, or a terminal, would wait.
  // It changes nothing for a regular file or a folder, and nothing else is
  // kept open long enough to be read.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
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
  return {};
}

Status lookUp(std::string_view root, std::string_view name, Found& out) {
  // Names are what they spell here: a stat of the name tells all. The full
  // name is put together on the stack when it fits (every request asks).
  const std::string_view top = root.empty() ? std::string_view(".") : root;
  const std::string_view sep = name.starts_with('/') ? "" : "/";
  out.name.assign(name.starts_with('/') ? name.substr(1) : name);
  out.renamed = false;
  if (top.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return makeError(Errc::kNotFound, "invalid name");
  char small[256];
  std::string large;
  const size_t size = top.size() + sep.size() + name.size();
  char* full = small;
  if (size >= sizeof small) {
    large.resize(size);
    full = large.data();
  }
  std::memcpy(full, top.data(), top.size());
  std::memcpy(full + top.size(), sep.data(), sep.size());
  std::memcpy(full + top.size() + sep.size(), name.data(), name.size());
  full[size] = '\0';
  struct ::stat st;
  if (::stat(full, &st) != 0) return fromErrno(errno);
  return infoOf(st, out.info);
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

}  // namespace

Status lookUp(std::string_view root, std::string_view name, Found& out) {
  const std::string folder(root.empty() ? std::string_view(".") : root);
  out.name.assign(name.starts_with('/') ? name.substr(1) : name);
  out.renamed = false;
  File file;
  if (Status err = open(folder + "/" + out.name, file, out.info); !err.ok()) return err;
  // The folder's own resolved path is taken anew each time: nothing about
  // the site's files outlives a request.
  File top;
  FileInfo topInfo;
  std::wstring fileName, topName;
  if (!finalName(static_cast<HANDLE>(file.native()), fileName) || !open(folder, top, topInfo).ok() ||
      !finalName(static_cast<HANDLE>(top.native()), topName))
    return makeError(Errc::kOther, "cannot tell the name the file was opened by");
  if (!topName.empty() && topName.back() == L'\\') topName.pop_back();  // a drive's root
  std::wstring_view rest(fileName);
  if (rest == topName) {
    rest = {};
  } else if (rest.size() > topName.size() && rest.starts_with(topName) && rest[topName.size()] == L'\\') {
    rest.remove_prefix(topName.size() + 1);
  } else {
    // A link out of the folder: no name in it to go by but the given one.
    out.inRoot = false;
    return {};
  }
  std::string resolved = narrow(rest);
  for (char& c : resolved)
    if (c == '\\') c = '/';
  if (!out.name.empty() && out.name.back() == '/' && !resolved.empty()) resolved += '/';
  out.renamed = resolved != out.name;
  out.name = std::move(resolved);
  return {};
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
