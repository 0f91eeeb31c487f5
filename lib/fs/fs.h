// The one way into the site's files, for file delivery, the page handler
// and the template engine: open a file or folder by name, look at its size,
// kind and time, read bytes at an offset, list a folder, and learn the name
// the system resolved a spelling to. POSIX and Windows behind one
// interface; files are opened for each request and closed when the File
// goes away.
//
// Decisions are made on what was opened, not on how a name was spelled:
// only regular files and folders on disk are opened at all (a device, a pipe
// or a socket in the folder, or a Windows device name such as AUX, is
// refused before a byte is read and without waiting on it), and on Windows,
// where one file answers to many spellings (letter case, short names such as
// QUORVA~1), and on every system, where a symbolic link leads elsewhere,
// `lookUp` and `placeOf` tell the name the folder really holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/base/result.h"
#include "lib/fs/native_file.h"

namespace fs {

// Why an operation failed, in the terms an HTTP answer needs: the codes of
// the category "fs" that a failed operation's base::Error carries, its text
// being the system's message. The system's many numbers fold into these
// three where the error is made.
enum class Errc { kNotFound = 1, kPermission, kOther };
const std::error_category& fsCategory();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), fsCategory()}; }
// Whether ec is e's code (the category "fs" and e's number).
inline bool is(const std::error_code& ec, Errc e) { return ec == make_error_code(e); }

inline base::Error makeError(Errc code, std::string text) {
  return base::Error(std::move(text), make_error_code(code));
}
// What every operation here gives: success, or a base::Error as above.
using Status = base::Status;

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
  // Whether the name it was opened by may lead somewhere other than it
  // spells: a symbolic link on the way (any element, the folders given
  // first included), and on Windows a junction or another spelling (a short
  // name, other letter case). False only when the name is certainly the
  // place; where that cannot be told cheaply, true.
  bool throughLink() const;

  Status stat(FileInfo& out) const;
  // Reads up to n bytes at offset; got is 0 at the end of the file.
  Status readAt(char* buf, size_t n, uint64_t offset, size_t& got) const;
  // The entries of an open directory (without "." and ".."), in no order.
  Status readDir(std::vector<DirEntry>& out) const;

 private:
  friend Status open(const std::string& name, File& out, FileInfo& info);
  void close();
#ifdef _WIN32
  NativeFile handle_ = nullptr;
  std::wstring path_;  // for listing: Windows lists by name
#else
  NativeFile handle_ = -1;
  bool throughLink_ = false;
#endif
};

// Reads up to n bytes at offset of an open file, without moving any file
// position (so threads may share the handle); got is 0 at the end.
Status readAt(NativeFile file, char* buf, size_t n, uint64_t offset, size_t& got);

// A handle of its own on an open file, valid after the original is closed;
// false when the system refuses one. Closed with closeNative.
bool duplicate(NativeFile file, NativeFile& out);
void closeNative(NativeFile file);

// A new file of our own for bytes that wait on disk, in the system's
// folder for temporary files (TMPDIR, else /tmp; on Windows the folder
// GetTempPath names); it has no name left (or goes when closed). The error
// says why the folder refused one (read-only, missing, full).
Status openTemporary(NativeFile& out);
// Writes all n bytes at offset.
Status writeAt(NativeFile file, const char* buf, size_t n, uint64_t offset);

// True when Windows would read the name as another spelling of a different
// name: an element ending in "." or " " (Windows drops them, so "a.txt."
// opens "a.txt") or a ":" past a leading drive letter (a stream of a file,
// "a.txt::$DATA"). The elements "." and ".." are ordinary path steps.
bool hasWindowsAlias(std::string_view name);

// The text of the error for something that is there but is neither a
// regular file nor a folder on disk (its code is kNotFound: it is nothing to
// serve).
inline constexpr std::string_view kNotAFile = "not a regular file or folder";

// Opens a regular file or a folder for reading and tells what it is. Names
// are UTF-8 and hold "/" separators; on Windows they are converted. Refused
// as not found: a name with a NUL byte; on Windows a name with an alias
// spelling (see hasWindowsAlias), so that every name reaches the same file,
// or none, on both systems; and anything that is not a regular file or a
// folder on disk (kNotAFile), before a byte of it is read. The open itself
// never waits on such a thing (a FIFO without a writer, a serial port).
Status open(const std::string& name, File& out, FileInfo& info);

// What a name inside the folder `root` stands for, found without reading it.
struct Found {
  FileInfo info;  // a regular file or a folder: anything else is refused as by open
  // The name relative to root, "/"-separated, of the place the system
  // resolved the name to: symbolic links followed (on every system), and on
  // Windows the name the folder holds (its letter case, long names for short
  // ones: QUORVA~1 -> quorval). For a name that leads out of root it is the
  // name as given.
  std::string name;
  bool renamed = false;  // name differs from the name given
  bool inRoot = true;    // false: the name leads to a place outside root
  // Where the name leads outside root, "/"-separated and absolute ("" when
  // inside, or when no link was on the way).
  std::string outside;
};
// How much lookUp tells where names are what they spell (not Windows, where
// a spelling needs the system's own name to be known at all): kPlace where
// links lead; kKind only what the name reaches, links followed, with the
// name as given (one look), for a decision that where it lies cannot change.
enum class Resolve { kPlace, kKind };
// Symbolic links are resolved only when the name passes one: a name without
// one costs a look at each of its elements (on Windows, the system's final
// path of the file and of root).
Status lookUp(std::string_view root, std::string_view name, Found& out, Resolve how = Resolve::kPlace);

// Where an open file lies against root, as lookUp tells it: what the system
// opened, not a new walk through the name. given is the name it was opened
// by, relative to root; out.info is left as it is.
Status placeOf(std::string_view root, std::string_view given, const File& file, Found& out);

// The rule lookUp and placeOf share, on the resolved absolute paths of a
// file and of root ("/"-separated, links followed): the name relative to
// root, or, for a place outside it, given and the place in out.outside.
// A given name ending in "/" keeps its "/" on the name found.
void placeIn(std::string_view resolved, std::string_view resolvedRoot, std::string_view given, Found& out);

// True where one file answers to several spellings and lookUp may rename.
#ifdef _WIN32
inline constexpr bool kNamesResolve = true;
#else
inline constexpr bool kNamesResolve = false;
#endif

}  // namespace fs
