/*
 * Gets the arguments as UTF-8 and sets the console to match. On Windows they are read again from
 * the system's wide command line, as argv has already been converted; elsewhere argv is copied
 * unchanged.
 */
#include "sitecheck/console.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace sitecheck {

#ifdef _WIN32

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // Falls back to argv as it is; the test on argc keeps the range valid when there is not even a
  // program name.
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // With -1 as input length, len counts the terminating zero: "abc" gives 4 and a string of 3,
    // an empty argument gives 1 and needs no second call.
    std::string s(len > 0 ? static_cast<size_t>(len - 1) : 0, '\0');
    if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), len, nullptr, nullptr);
    out.push_back(std::move(s));
  }
  LocalFree(wide);
  return out;
}

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

#else

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void useUtf8Console() {}

#endif

}  // namespace sitecheck
