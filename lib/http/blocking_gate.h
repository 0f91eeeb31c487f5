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
  // True when the request may go now. Otherwise resume runs later, from
  // leave() of another request, with the place handed over.
  bool enter(std::function<void()> resume);
  // The request is done: its place goes to the first one waiting.
  void leave();

  // Forgets every waiting request (the server is going away).
  void dropWaiting();

  size_t inside() const;
  size_t waiting() const;

 private:
  const size_t limit_;
  mutable std::mutex mutex_;
  size_t inside_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace http
