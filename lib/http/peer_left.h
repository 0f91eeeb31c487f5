// Whether a client has closed its side of a connection that the server is
// not reading from. A connection stopped for want of memory has no read
// pending, so the event loop would never learn that its client went; this
// asks the system directly, without taking any of the bytes still queued.
// Internal to lib/http.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace http {

// True once the peer has shut down its sending side or the connection was
// reset. False while it is open, and where the system cannot tell.
bool peerLeft(boost::asio::ip::tcp::socket& socket);

}  // namespace http
