#include "lib/http/runtime/idle_stop.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace http {

bool nothingWaiting(boost::asio::ip::tcp::socket& socket) {
#ifdef _WIN32
  u_long n = 0;
  return ::ioctlsocket(socket.native_handle(), FIONREAD, &n) != 0 || n == 0;
#else
  int n = 0;
  return ::ioctl(socket.native_handle(), FIONREAD, &n) != 0 || n == 0;
#endif
}

void endWaitingRead(boost::asio::ip::tcp::socket& socket) {
#ifdef _WIN32
  // A receive already waiting on the completion port is not ended by the
  // shutdown: it is cancelled (the read completes as aborted), and a
  // receive started after fails on the shut-down side.
  ::shutdown(socket.native_handle(), SD_RECEIVE);
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), nullptr);
#else
  // Linux wakes the read (Asio's, or the readiness set's) with the end of
  // the stream.
  ::shutdown(socket.native_handle(), SHUT_RD);
#endif
}

}  // namespace http
