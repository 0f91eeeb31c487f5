// Requests the server's options hold back for a while before they are
// handled (ServerOptions::holdBefore: a sign-in from a client that keeps
// guessing). A synchronous handler cannot sleep without holding its thread,
// so the wait happens before it runs: the connection waits on a timer in
// the event loop, with no thread, no lane place and no share of the memory
// budget for what its handler will make of the body (taken again after).
// Its client may leave meanwhile, and the connection reads nothing while it
// waits, so every 200 ms the watchdog asks each held one whether its client
// is still there (peer_left.h), as it asks a lane's waiters: one that left
// is closed and gives back what it held at once, without running; the
// timer, when it fires, asks once more. Internal to lib/http.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace http {

class Connection;

class HeldRequests {
 public:
  using List = std::list<std::weak_ptr<Connection>>;
  using Slot = List::iterator;
  // A connection brings its own node (one element, its weak pointer) and
  // takes it back with remove: adding allocates nothing.
  Slot add(List& node);
  void remove(Slot slot, List& node);
  size_t size() const;
  // Closes the held connections whose client has left (from the watchdog).
  void sweepLeft();

 private:
  mutable std::mutex mutex_;
  List held_;
};

}  // namespace http
