// Sets a file's or folder's modification time, in whole seconds since the
// Unix epoch, for tests of Last-Modified and conditional requests.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace testsupport {

inline bool setModifiedTime(const std::string& path, int64_t unixSeconds) {
#ifdef _WIN32
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // 100-nanosecond ticks since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(unixSeconds * 10000000 + 116444736000000000LL);
  FILETIME ft{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  const bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  return ok;
#else
  struct timespec ts[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
#endif
}

}  // namespace testsupport
