#include "lib/http/runtime/peer_left.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace http {

namespace {
constexpr int kKeepIdleSeconds = 15;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepProbes = 3;
// Window probes or retransmissions in a row that went unanswered: two
// whole pauses without a word from the client (Linux itself suspects the
// path at 3 retransmissions, tcp_retries1). Few, because the pause between
// probes keeps doubling while a client that is there answers them, up to
// two minutes: after a long while of not reading, each probe takes that.
constexpr unsigned kUnanswered = 3;
}  // namespace

void watchLiveness(boost::asio::ip::tcp::socket& socket) {
  const auto fd = socket.native_handle();
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
#ifdef _WIN32
  tcp_keepalive vals{1, kKeepIdleSeconds * 1000u, kKeepIntervalSeconds * 1000u};
  DWORD got = 0;
  ::WSAIoctl(fd, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &got, nullptr, nullptr);
#ifdef TCP_KEEPCNT
  // Windows 10 1703 and later; older versions keep their count of 10.
  DWORD probes = kKeepProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
#endif
#else
#ifdef TCP_KEEPIDLE
  const int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, probes = kKeepProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#endif
}

bool peerLeft(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return true;
#ifdef _WIN32
  // The connection's TCP state tells a closed sending side behind unread
  // bytes (Windows 10 1703 and later). Where that query is missing, a poll
  // reports a reset, and a close when nothing is left unread.
  DWORD version = 0, got = 0;
  TCP_INFO_v0 info{};
  if (::WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got,
                 nullptr, nullptr) == 0)
    return info.State != TCPSTATE_ESTABLISHED;
  WSAPOLLFD p{};
  p.fd = socket.native_handle();
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
#elif defined(POLLRDHUP)
  // The end of the client's stream may sit behind bytes not yet read:
  // POLLRDHUP says it arrived without reading up to it. A connection the
  // system ended (keepalive unanswered, a reset) shows as an error.
  pollfd p{socket.native_handle(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  // Bytes waiting to go to a client that answers none of the probes.
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         (info.tcpi_probes >= kUnanswered || info.tcpi_retransmits >= kUnanswered);
#else
  return false;
#endif
}

}  // namespace http
