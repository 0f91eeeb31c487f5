/*
 * Tries the addresses a host name resolves to, in the resolver's order, until one accepts a
 * connection; the socket is closed at once and no data is sent. Connects are non-blocking so that
 * a poll can bound the wait. A refused or timed-out address puts its reason in the result and a
 * success empties it again.
 */
#include "lib/sql/tcp_probe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "lib/base/system_error.h"
#include "lib/sql/errors.h"  // lowerFirst

namespace sql {

std::string probeTcp(const std::string& host, int port) {
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "";
  auto systemMessage = [](int code) {
    std::string s = base::systemErrorText(code);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return lowerFirst(s);
  };
#endif
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
#ifdef _WIN32
    std::string detail = "lookup " + host + ": " + systemMessage(rc);
    WSACleanup();
    return detail;
#else
    // getaddrinfo returns its own codes, not errno values, so the text has to come from
    // gai_strerror.
    return "lookup " + host + ": " + lowerFirst(gai_strerror(rc));
#endif
  }
  std::string detail;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
#ifdef _WIN32
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int err = 0;
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      // The Windows counterpart of EINPROGRESS: the connect has started and its outcome is still
      // open.
      if (err == WSAEWOULDBLOCK) {
        WSAPOLLFD p{s, POLLOUT, 0};
        int ready = WSAPoll(&p, 1, 10000);
        int len = sizeof err;
        err = ready == 0 ? WSAETIMEDOUT : 0;
        if (ready > 0) getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      }
    }
    closesocket(s);
    if (err == 0) {
      detail.clear();
      break;
    }
    detail = systemMessage(err);
#else
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      detail = lowerFirst(std::strerror(errno));
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int err = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, 10000);
        socklen_t len = sizeof err;
        // A socket turns writable when the connect ends, well or badly, so SO_ERROR must be read:
        // it replaces the 0 set here with, say, ECONNREFUSED, or leaves 0 for a connection.
        err = ready == 0 ? ETIMEDOUT : 0;
        if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    close(fd);
    if (err == 0) {
      // Drops the reason of an earlier address: a host whose first address refuses but whose
      // second accepts is reachable.
      detail.clear();
      break;
    }
    detail = lowerFirst(std::strerror(err));
#endif
  }
  freeaddrinfo(found);
#ifdef _WIN32
  WSACleanup();
#endif
  return detail;
}

}  // namespace sql
