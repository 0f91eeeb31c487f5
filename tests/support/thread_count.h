// How many threads this process has now, for tests that watch the server
// start and retire threads.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

namespace testsupport {

inline size_t threadCount() {
  size_t n = 0;
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
    n += te.th32OwnerProcessID == self;
  CloseHandle(snap);
#else
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
#endif
  return n;
}

}  // namespace testsupport
