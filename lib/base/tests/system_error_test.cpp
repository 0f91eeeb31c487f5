#include "lib/base/system_error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

namespace base {
namespace {

// A taken port, no permission, a missing file: each has the system's words,
// with no line break at the end (the text goes inside a log line).
TEST(SystemErrorText, TheSystemsWords) {
#ifdef _WIN32
  const int codes[] = {WSAEADDRINUSE, WSAEACCES, WSAENOBUFS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED};
#else
  const int codes[] = {EADDRINUSE, EACCES, ENOBUFS, ENOENT};
#endif
  for (int code : codes) {
    std::string text = systemErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << code << ": " << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
  }
#ifndef _WIN32
  EXPECT_EQ(systemErrorText(EADDRINUSE), "Address already in use");
#endif
}

TEST(SystemErrorText, UnknownCodeStillSaysSomething) { EXPECT_FALSE(systemErrorText(987654).empty()); }

}  // namespace
}  // namespace base
