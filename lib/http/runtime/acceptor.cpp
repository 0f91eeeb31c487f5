// The listener: binding the address, and taking connections with a short
// pause when the system runs out of something for a moment.
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include "lib/base/log.h"
#include "lib/base/system_error.h"
#include "lib/http/runtime/accept_errors.h"
#include "lib/http/runtime/connection.h"
#include "lib/http/runtime/server_core.h"

namespace http {

namespace {
constexpr size_t kIdleClosedPerRefusal = 8;
}  // namespace

std::string systemMessage(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::systemErrorText(ec.value());
  return ec.message();
}

base::Status ServerCore::listen() {
  if (options_.listenDescriptor >= 0) return adoptListener(options_.listenDescriptor);
  std::string host, portText;
  size_t colon = address_.rfind(':');
  if (colon == std::string::npos) return base::Error{"listen tcp " + address_ + ": missing port in address"};
  host = address_.substr(0, colon);
  portText = address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long portNumber = 0;
  try {
    portNumber = std::stoul(portText);
  } catch (...) {
    portNumber = 70000;
  }
  if (portNumber > 65535) return base::Error{"listen tcp " + address_ + ": invalid port"};

  auto failAt = [&](const char* step, const error_code& ec) {
    return base::Error{"listen tcp " + address_ + ": " + step + ": " + systemMessage(ec)};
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
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acceptor_.bind(ep, ec);
  if (ec) return failAt("bind", ec);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failAt("listen", ec);
  port_ = acceptor_.local_endpoint().port();
  return base::Status::success();
}

base::Status ServerCore::adoptListener(int descriptor) {
  auto fail = [&](const std::string& why) {
    return base::Error{"listen tcp " + address_ + ": the socket handed over (descriptor " +
                       std::to_string(descriptor) + "): " + why};
  };
#ifdef _WIN32
  return fail("not supported on Windows");
#else
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return fail(systemMessage(error_code(errno, boost::system::system_category())));
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return fail("not a TCP socket");
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size);
  size = sizeof listening;
  ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
  if (type != SOCK_STREAM) return fail("not a TCP socket");
  error_code ec;
  acceptor_.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), descriptor, ec);
  if (ec) return fail(systemMessage(ec));
  // A socket that is bound but not yet listening is made to listen here.
  if (!listening) {
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen: " + systemMessage(ec));
  }
  port_ = acceptor_.local_endpoint().port();
  return base::Status::success();
#endif
}

namespace {
// A connection's own node goes onto a list of the server's and back.
ServerCore::IdleSlot moveOnto(std::mutex& m, ServerCore::IdleList& list, ServerCore::IdleList& node) {
  const ServerCore::IdleSlot slot = node.begin();
  std::lock_guard lock(m);
  list.splice(list.end(), node);
  return slot;
}
void moveBack(std::mutex& m, ServerCore::IdleList& list, ServerCore::IdleSlot slot, ServerCore::IdleList& node) {
  std::lock_guard lock(m);
  node.splice(node.end(), list, slot);
}
}  // namespace

ServerCore::IdleSlot ServerCore::markIdle(IdleList& node, bool fresh) {
  return moveOnto(idleMutex_, fresh ? fresh_ : idle_, node);
}
void ServerCore::unmarkIdle(IdleSlot slot, IdleList& node, bool fresh) {
  moveBack(idleMutex_, fresh ? fresh_ : idle_, slot, node);
}
ServerCore::IdleSlot ServerCore::markWriting(IdleList& node) { return moveOnto(writingMutex_, writing_, node); }
void ServerCore::unmarkWriting(IdleSlot slot, IdleList& node) { moveBack(writingMutex_, writing_, slot, node); }

size_t ServerCore::closeIdle(size_t n) {
  std::lock_guard lock(idleMutex_);
  size_t closed = 0;
  // Under the lock a connection on the list is idle with its socket open:
  // it leaves the list before it does anything else.
  for (auto it = idle_.begin(); it != idle_.end() && closed < n; ++it)
    if (auto c = it->lock()) {
      c->shutdownIdle();
      ++closed;
    }
  return closed;
}

void ServerCore::closeQuiet() {
  std::lock_guard lock(idleMutex_);
  for (auto* list : {&idle_, &fresh_})
    for (auto& w : *list)
      if (auto c = w.lock()) c->endWaitIfQuiet();
}

void ServerCore::sweepWriters() {
  // Under the lock a connection on the list waits to write with its socket
  // open: it leaves the list before it does anything else.
  std::lock_guard lock(writingMutex_);
  for (auto& w : writing_)
    if (auto c = w.lock()) c->shutdownIfPeerLeft();
}

void raiseDescriptorLimit() {
#ifndef _WIN32
  // Every connection is a descriptor: take all the system allows.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
#endif
}

void ServerCore::accept() {
  acceptor_.async_accept(asio::bind_executor(acceptStrand_, [this](const error_code& ec, tcp::socket socket) {
    if (!ec) {
      acceptDelay_ = std::chrono::milliseconds(0);
      // A connection taken as a drain began is in flight: it is served
      // (and closed after its answer); no other is taken.
      std::make_shared<Connection>(*this, std::move(socket))->start();
      if (drainBegun_) return;
      return accept();
    }
    if (stopping_ || drainBegun_ || ec == asio::error::operation_aborted) return;
    // Out of descriptors or memory, or a connection reset before we took it:
    // pause briefly and try again; the listener itself is still good.
    const bool temporary =
        ec.category() == boost::system::system_category() && acceptErrorIsTemporary(ec.value());
    if (!temporary) {
      fatal_ = ec;
      fatalStep_ = "accept";
      stop();
      return;
    }
    // Out of descriptors: the longest idle keep-alive connections make room
    // for the new clients, as a browser opens a new one when it needs it.
    const bool outOfDescriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    if (outOfDescriptors && closeIdle(kIdleClosedPerRefusal) > 0) {
      if (!acceptTimer_) acceptTimer_ = std::make_unique<asio::steady_timer>(io_);
      acceptTimer_->expires_after(std::chrono::milliseconds(1));
      acceptTimer_->async_wait(asio::bind_executor(acceptStrand_, [this](const error_code& e) {
        if (!e && !drainBegun_) accept();
      }));
      return;
    }
    acceptDelay_ = acceptDelay_.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptDelay_ * 2, std::chrono::milliseconds(1000));
    base::logf("http: Accept error: %v; retrying in %vms", systemMessage(ec),
               std::to_string(acceptDelay_.count()));
    if (!acceptTimer_) acceptTimer_ = std::make_unique<asio::steady_timer>(io_);
    acceptTimer_->expires_after(acceptDelay_);
    acceptTimer_->async_wait(asio::bind_executor(acceptStrand_, [this](const error_code& e) {
      if (!e && !drainBegun_) accept();
    }));
  }));
}

}  // namespace http
