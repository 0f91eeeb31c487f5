#include "lib/http/peer_left.h"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <poll.h>
#endif

namespace http {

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
  // POLLRDHUP says it arrived without reading up to it.
  pollfd p{socket.native_handle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
  return false;
#endif
}

}  // namespace http
