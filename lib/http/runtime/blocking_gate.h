// At most so many requests that may wait on something outside the server
// (the database) run at once; the others wait in the event loop, holding
// no thread, and go in the order they came. Threads that serve everything
// else are never all taken by such waits. Internal to lib/http.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace http {

class BlockingGate {
 public:
  explicit BlockingGate(size_t limit) : limit_(limit) {}
  // True when the request may go now. Otherwise resume(true) runs later,
  // from leave() of another request, with the place handed over; or
  // resume(false) from sweepLeft(), once left() says that the waiting
  // request's client has gone.
  bool enter(std::function<void(bool place)> resume, std::function<bool()> left);
  // The request is done: its place goes to the first one waiting.
  void leave();
  // Asks every waiting request whether its client left, and resumes those
  // that did without a place: no request runs for a client that is gone,
  // and the clients still there move up.
  void sweepLeft();

  // Forgets every waiting request (the server is going away).
  void dropWaiting();

  size_t inside() const;
  size_t waiting() const;

 private:
  const size_t limit_;
  mutable std::mutex mutex_;
  size_t inside_ = 0;
  struct Waiter {
    std::function<void(bool)> resume;
    std::function<bool()> left;
  };
  std::deque<Waiter> waiting_;
};

}  // namespace http
