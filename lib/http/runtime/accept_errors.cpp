#include "lib/http/runtime/accept_errors.h"

#include <algorithm>
#include <iterator>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

namespace http {

namespace {

#ifdef _WIN32
// Winsock's codes, and the Win32 codes that an overlapped accept completes
// with when the system is short of handles or memory.
constexpr int kTemporary[] = {
    WSAEMFILE,           // no socket handles left for this process
    WSAENOBUFS,          // no buffer space (Windows's "out of sockets")
    WSAECONNRESET,       // the client reset before we took the connection
    WSAECONNABORTED,
    WSAEWOULDBLOCK,
    WSAEINTR,
    ERROR_TOO_MANY_OPEN_FILES,
    ERROR_NOT_ENOUGH_MEMORY,
    ERROR_OUTOFMEMORY,
    ERROR_NO_SYSTEM_RESOURCES,
    ERROR_NETNAME_DELETED,  // a client gone before the accept completed
    ERROR_CONNECTION_ABORTED,
};
#else
constexpr int kTemporary[] = {
    EMFILE, ENFILE,           // out of descriptors (process, system)
    ENOBUFS, ENOMEM,          // out of socket buffers or memory
    ECONNABORTED, ECONNRESET, // the client went before we took the connection
    EAGAIN, EWOULDBLOCK, EINTR,
    EPROTO,                   // a protocol error on the new connection (Linux passes these on)
    EPERM,                    // a firewall rule refused the new connection
};
#endif

}  // namespace

bool acceptErrorIsTemporary(int code) {
  return code != 0 && std::find(std::begin(kTemporary), std::end(kTemporary), code) != std::end(kTemporary);
}

}  // namespace http
