// Ending, from another thread, the wait of a connection whose client has
// sent nothing of a request, when the server stops (RUNTIME.md, "Stopping").
// Both calls only ask or tell the system about the socket; the connection's
// own thread sees its read end and closes it the usual way. Internal to
// lib/http.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace http {

// True when no byte from the client waits unread (a close counts as none).
bool nothingWaiting(boost::asio::ip::tcp::socket& socket);

// Ends the pending read: it completes with the end of the stream or an
// error. Only the receiving side is shut down, so a request that the read
// took just before can still be answered.
void endWaitingRead(boost::asio::ip::tcp::socket& socket);

}  // namespace http
