/*
 * Checks row by row which system error numbers acceptErrorIsTemporary takes as temporary, with one
 * table of codes for Windows and another for other systems.
 */
#include "lib/http/runtime/accept_errors.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

namespace http {
namespace {

TEST(AcceptErrors, TemporaryOrFatal) {
  struct Case {
    // The bare number, so the Windows table can hold both WSAEMFILE (true) and the C library's
    // EMFILE (false), which are different values there.
    int code;
    bool temporary;
    const char* name;
  };
  // The platform's rows are chosen at compile time; the last row, 0, stands outside the #if, so
  // every build checks that no error does not count as temporary.
  const Case cases[] = {
#ifdef _WIN32
      {WSAEMFILE, true, "WSAEMFILE"},
      {WSAENOBUFS, true, "WSAENOBUFS"},
      {WSAECONNRESET, true, "WSAECONNRESET"},
      {WSAECONNABORTED, true, "WSAECONNABORTED"},
      {WSAEWOULDBLOCK, true, "WSAEWOULDBLOCK"},
      {ERROR_TOO_MANY_OPEN_FILES, true, "ERROR_TOO_MANY_OPEN_FILES"},
      {ERROR_NOT_ENOUGH_MEMORY, true, "ERROR_NOT_ENOUGH_MEMORY"},
      {ERROR_NO_SYSTEM_RESOURCES, true, "ERROR_NO_SYSTEM_RESOURCES"},
      {ERROR_NETNAME_DELETED, true, "ERROR_NETNAME_DELETED"},
      {WSAENOTSOCK, false, "WSAENOTSOCK"},
      {WSAEINVAL, false, "WSAEINVAL"},
      {WSAEBADF, false, "WSAEBADF"},
      {WSAENETDOWN, false, "WSAENETDOWN"},
      // The C library's numbers mean nothing to Winsock.
      {EMFILE, false, "EMFILE (C library)"},
#else
      {EMFILE, true, "EMFILE"},
      {ENFILE, true, "ENFILE"},
      {ENOBUFS, true, "ENOBUFS"},
      {ENOMEM, true, "ENOMEM"},
      {ECONNABORTED, true, "ECONNABORTED"},
      {ECONNRESET, true, "ECONNRESET"},
      {EAGAIN, true, "EAGAIN"},
      {EPROTO, true, "EPROTO"},
      {EPERM, true, "EPERM"},
      {EBADF, false, "EBADF"},
      {EINVAL, false, "EINVAL"},
      {ENOTSOCK, false, "ENOTSOCK"},
#endif
      {0, false, "no error"},
  };
  // EXPECT, not ASSERT: a wrong row is reported by its name and the rows after it still run.
  for (const auto& c : cases) EXPECT_EQ(acceptErrorIsTemporary(c.code), c.temporary) << c.name;
}

}  // namespace
}  // namespace http
