// Linux and other POSIX systems: a readiness wait. Asio's reactor (epoll)
// reports the socket writable and the bytes go with the connection's next
// non-blocking write, straight from the queue (sendfile for files): one
// wait, then as much as the socket takes. Included by write_wait.h.
#pragma once

#include <sys/socket.h>

#include <utility>

namespace http {

template <class Done>
void awaitWritable(tcp::socket& socket, OutputQueue&, Done&& done) {
  socket.async_wait(tcp::socket::wait_write, std::forward<Done>(done));
}

// Ends, from another thread, what the connection waits for on the socket:
// after a shutdown the wait completes and the next read or write fails.
inline void endSocketWaits(tcp::socket::native_handle_type s) { ::shutdown(s, SHUT_RDWR); }

}  // namespace http
