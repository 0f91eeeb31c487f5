// The listener: binding the address, and taking connections with a short
// pause when the system runs out of something for a moment.
#include <string>

#include "lib/base/log.h"
#include "lib/http/connection.h"
#include "lib/http/server_core.h"

namespace http {

// Splits address_ into host and port, then opens, binds and listens in that order; the first
// failing step ends it, with its name in the error text.
base::Status ServerCore::listen() {
  std::string host, portText;
  // The last colon, since an IPv6 host has its own: "[::1]:8080" gives "[::1]" and "8080".
  size_t colon = address_.rfind(':');
  if (colon == std::string::npos) return base::Error{"listen tcp " + address_ + ": missing port in address"};
  host = address_.substr(0, colon);
  portText = address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long portNumber = 0;
  try {
    portNumber = std::stoul(portText);
  } catch (...) {
    // Text that is no number, or too big for one, becomes a value the range check below refuses.
    portNumber = 70000;
  }
  if (portNumber > 65535) return base::Error{"listen tcp " + address_ + ": invalid port"};

  auto failAt = [&](const char* step, const error_code& ec) {
    return base::Error{"listen tcp " + address_ + ": " + step + ": " + ec.message()};
  };
  error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    // Every interface: IPv6 with IPv4 mapped when the system has IPv6.
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(portNumber));
    acceptor_.open(tcp::v6(), ec);
    if (!ec) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    } else {
      // The endpoint changes along with the socket, as an IPv4 socket cannot bind an IPv6 address.
      ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(portNumber));
      acceptor_.open(tcp::v4(), ec);
    }
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return failAt("lookup", ec);
    ep = tcp::endpoint(addr, static_cast<uint16_t>(portNumber));
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return failAt("socket", ec);
#ifndef _WIN32
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acceptor_.bind(ep, ec);
  if (ec) return failAt("bind", ec);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failAt("listen", ec);
  // Read back from the socket because port 0 passes the check and makes the system pick one.
  port_ = acceptor_.local_endpoint().port();
  return base::Status::success();
}

// Keeps one accept pending: the handler starts the next one itself, at once after a connection or
// from the timer after a temporary error. Returning without either ends the loop.
void ServerCore::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (!ec) {
      acceptDelay_ = std::chrono::milliseconds(0);
      std::make_shared<Connection>(*this, std::move(socket))->start();
      return accept();
    }
    if (stopping_ || ec == asio::error::operation_aborted) return;
    // Out of descriptors or memory, or a connection reset before we took it:
    // pause briefly and try again; the listener itself is still good.
    const bool temporary = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                           ec == asio::error::connection_reset || ec == asio::error::try_again ||
                           ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
    if (!temporary) {
      fatal_ = ec;
      fatalStep_ = "accept";
      stop();
      return;
    }
    // Failures in a row wait 5, 10, 20 and so on up to 640 ms, then 1000 ms each time; an accepted
    // connection sets the delay back to zero.
    acceptDelay_ = acceptDelay_.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptDelay_ * 2, std::chrono::milliseconds(1000));
    base::logf("http: Accept error: %v; retrying in %vms", ec.message(),
               std::to_string(acceptDelay_.count()));
    if (!acceptTimer_) acceptTimer_ = std::make_unique<asio::steady_timer>(io_);
    acceptTimer_->expires_after(acceptDelay_);
    acceptTimer_->async_wait([this](const error_code& e) {
      // A cancelled wait arrives with an error and must not start accepting again.
      if (!e) accept();
    });
  });
}

}  // namespace http
