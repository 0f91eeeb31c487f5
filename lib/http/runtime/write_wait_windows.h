// Windows: an overlapped send through the completion port, never a
// readiness wait. Asio serves a wait for writability on Windows from a
// thread of its own that calls select over every socket waiting so, and
// starts a new round each time a wait begins or ends: each round costs as
// many sockets as there are clients not reading. An overlapped send costs
// nothing while it waits: the system completes it once the client has
// made room for its bytes.
// Included by write_wait.h.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string_view>
#include <utility>

namespace http {

template <class Done>
void awaitWritable(tcp::socket& socket, OutputQueue& out, Done&& done) {
  // The bytes stay in the queue, unmoved, until the send completes: the
  // queue is not touched meanwhile (write_wait.h), and `done` holds the
  // connection that owns it. All of the first piece goes: the system keeps
  // the bytes of a waiting send locked in memory, but they are bytes the
  // memory budget already counts and bounds, and one send that moves as
  // much as the client makes room for costs less than many small ones.
  const std::string_view next = out.unsentBytes();
  socket.async_write_some(boost::asio::buffer(next.data(), next.size()),
                          [&out, done = std::forward<Done>(done)](const error_code& ec, size_t n) mutable {
                            out.taken(n);
                            done(ec);
                          });
}

// Ends, from another thread, what the connection waits for on the socket.
// A shutdown alone does not end a send that waits for a client that left
// without a word: it is cancelled too, and completes with an error.
inline void endSocketWaits(tcp::socket::native_handle_type native) {
  const SOCKET s = native;
  ::shutdown(s, SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

}  // namespace http
