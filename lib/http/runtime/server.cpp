#include "lib/http/server.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include "lib/http/runtime/server_core.h"

namespace http {

ServerCore::~ServerCore() {
  stop();
  joinThreads(true);
  // Connections waiting for a place or for memory go while the event loop
  // their sockets belong to is still there.
  for (auto& [lane, gate] : gates_) gate->dropWaiting();
  budget_.dropWaiting();
  readyWatch_.dropAll();
}

void ServerCore::stop() {
  stopping_ = true;
  {
    std::lock_guard lock(threadsMutex_);
    watchdogWake_.notify_all();
  }
  asio::post(acceptStrand_, [this] {
    error_code ec;
    acceptor_.close(ec);
  });
  work_.reset();
  io_.stop();
}

void ServerCore::drain(std::chrono::milliseconds grace) {
  const int64_t deadline = (std::chrono::steady_clock::now() + grace).time_since_epoch().count();
  int64_t earlier = drainDeadline_.load();
  while (deadline < earlier && !drainDeadline_.compare_exchange_weak(earlier, deadline)) {
  }
  if (!drainBegun_.exchange(true)) {
    drainBegan_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // No new connection; the listener's socket closes in the event loop,
    // which owns it.
    asio::post(acceptStrand_, [this] {
      error_code ec;
      acceptor_.close(ec);
    });
    // Connections waiting for a request are closed by the watchdog a
    // little later (kIdleLinger), not now: a client (a proxy reusing its
    // kept-alive connection) may have sent a request that is still on its
    // way, and closing under it would lose that request. What arrives
    // meanwhile is answered with "Connection: close".
  }
  // The watchdog looks at the drain from now on, asleep or not.
  std::lock_guard lock(threadsMutex_);
  watchdogAsleep_.store(false);
  watchdogWake_.notify_all();
}

base::Error ServerCore::serve() {
#ifndef _WIN32
  // sendfile() to a client that has gone away raises SIGPIPE (it has no
  // MSG_NOSIGNAL); the write must fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  raiseDescriptorLimit();
  if (!acceptor_.is_open()) {
    auto st = listen();
    if (!st) return st.error();
  }
  if (!drainBegun_) accept();
  watch();  // until stopped
  if (fatal_) return base::Error{fatalStep_ + " tcp " + address_ + ": " + systemMessage(fatal_)};
  return base::Error{"http: Server closed"};
}

Server::Server(std::string address, Handler handler, ServerOptions options)
    : core_(std::make_unique<ServerCore>(std::move(address), std::move(handler), options)) {}
Server::~Server() = default;
base::Status Server::listen() { return core_->listen(); }
base::Error Server::serve() { return core_->serve(); }
uint16_t Server::port() const { return core_->port(); }
void Server::stop() { core_->stop(); }
void Server::drain(std::chrono::milliseconds grace) { core_->drain(grace); }
std::optional<DrainReport> Server::drained() const { return core_->drained(); }
uint64_t Server::readsAfterReadiness() const { return core_->readyWatch().readsAfterReadiness(); }
size_t Server::heldRequests() const { return core_->held().size(); }

}  // namespace http
