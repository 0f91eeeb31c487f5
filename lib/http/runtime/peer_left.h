// Whether a client has closed its side of a connection that the server is
// not reading from, or vanished. A connection stopped for want of memory has
// no read pending, so the event loop would never learn that its client
// went; this asks the system directly, without taking any of the bytes
// still queued. Internal to lib/http.
//
// A client whose machine went off, or whose network went away, says
// nothing at all. Two things find it, both liveness checks and no time limit:
// a client that is there but slow answers them and keeps its connection,
// however long it takes over its request or its answer.
//   - TCP keepalive on every client connection (watchLiveness): after 15 s
//     without a packet from the client the system probes it every 5 s, and
//     after 3 probes unanswered ends the connection (within about 30 s).
//     That covers connections waiting to read and those stopped for want of
//     memory. Keepalive does not probe while the server has bytes to send;
//   - so for a connection whose answer waits, peerLeft also asks the
//     system (Linux) how many of its window probes or retransmissions in a
//     row went unanswered: 3 count as gone. A client that reads nothing but
//     is there answers each probe at once. The pause between probes doubles
//     (from a fraction of a second up to two minutes, and a client that is
//     there does not reset it), so this takes from seconds to a few minutes
//     after the client went; untouched, the system would take 15 to 30.
// TCP_USER_TIMEOUT is not used: since Linux 5.11 it also ends a connection
// whose client is there but has not read for that long, a time limit.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace http {

// True once the peer has shut down its sending side or the connection was
// reset. False while it is open, and where the system cannot tell.
bool peerLeft(boost::asio::ip::tcp::socket& socket);

// Turns on TCP keepalive with the short probing above (on Windows the
// system's own count of 10 probes where the count cannot be set).
void watchLiveness(boost::asio::ip::tcp::socket& socket);

}  // namespace http
