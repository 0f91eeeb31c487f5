// The little of the file system that file delivery needs: open a file or
// directory by name, look at its size, kind and time, read bytes at an
// offset, list a directory. POSIX and Windows behind one interface; files are
// opened for each request and closed when the File goes away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/http/response_writer.h"  // NativeFile

namespace http::fs {

// Why an operation failed, in the terms an HTTP answer needs: the codes of
// the category "fs", none (0) being success as for any error code. The
// system's many numbers fold into these three where the error is made.
enum class ErrorKind { none, notFound, permission, other };
const std::error_category& fsCategory();
inline std::error_code make_error_code(ErrorKind kind) { return {static_cast<int>(kind), fsCategory()}; }

struct Error {
  ErrorKind kind = ErrorKind::none;
  std::string text;  // the system's message
  bool ok() const { return kind == ErrorKind::none; }
  std::error_code code() const { return make_error_code(kind); }
};

struct FileInfo {
  bool isDir = false;
  bool isRegular = false;   // a plain file (not a device, pipe or socket)
  uint64_t size = 0;
  int64_t mtimeSec = 0;     // seconds since the Unix epoch (floor)
  int32_t mtimeNsec = 0;    // 0..999999999
  bool mtimeUnknown = false;  // the system keeps no time for it
};

struct DirEntry {
  std::string name;  // UTF-8 on Windows, the raw bytes on POSIX
  bool isDir = false;
};

class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const;
  NativeFile native() const { return handle_; }

  Error stat(FileInfo& out) const;
  // Reads up to n bytes at offset; got is 0 at the end of the file.
  Error readAt(char* buf, size_t n, uint64_t offset, size_t& got) const;
  // The entries of an open directory (without "." and ".."), in no order.
  Error readDir(std::vector<DirEntry>& out) const;

 private:
  friend Error open(const std::string& name, File& out);
  void close();
#ifdef _WIN32
  NativeFile handle_ = nullptr;
  std::wstring path_;  // for listing: Windows lists by name
#else
  NativeFile handle_ = -1;
#endif
};

// Reads up to n bytes at offset of an open file, without moving any file
// position (so threads may share the handle); got is 0 at the end.
Error readAt(NativeFile file, char* buf, size_t n, uint64_t offset, size_t& got);

// A handle of its own on an open file, valid after the original is closed;
// false when the system refuses one. Closed with closeNative.
bool duplicate(NativeFile file, NativeFile& out);
void closeNative(NativeFile file);

// A new file of our own for bytes that wait on disk, in the system's
// folder for temporary files; it has no name left (or goes when closed).
bool openTemporary(NativeFile& out);
// Writes all n bytes at offset.
Error writeAt(NativeFile file, const char* buf, size_t n, uint64_t offset);

// True when Windows would read the name as another spelling of a different
// name: an element ending in "." or " " (Windows drops them, so "a.txt."
// opens "a.txt") or a ":" past a leading drive letter (a stream of a file,
// "a.txt::$DATA"). The elements "." and ".." are ordinary path steps.
bool hasWindowsAlias(std::string_view name);

// Whether the name names anything (a file, a directory, ...) that the
// process can see; any failure to tell counts as no. Names as for open.
bool exists(const std::string& name);

// Opens a file or a directory for reading. Names hold "/" separators; on
// Windows they are converted. A name with a NUL byte is refused as not found,
// and on Windows so is a name with an alias spelling (see hasWindowsAlias),
// so every name reaches the same file, or none, on both systems.
Error open(const std::string& name, File& out);

}  // namespace http::fs

template <>
struct std::is_error_code_enum<http::fs::ErrorKind> : std::true_type {};
