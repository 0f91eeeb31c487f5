/*
 * Counts the requests inside and queues the callbacks of the others; a freed place goes straight
 * to the oldest.
 */
#include "lib/http/blocking_gate.h"

namespace http {

bool BlockingGate::enter(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (inside_ < limit_) {
    ++inside_;
    return true;
  }
  waiting_.push_back(std::move(resume));
  return false;
}

void BlockingGate::leave() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --inside_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // Called without the lock, since resume may enter or leave again. inside_ is unchanged because
  // the place was passed on.
  next();
}

void BlockingGate::dropWaiting() {
  // Declared before the lock, so the callbacks are destroyed after it is released.
  std::deque<std::function<void()>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(waiting_);
  }
}

size_t BlockingGate::inside() const {
  std::lock_guard lock(mutex_);
  return inside_;
}

size_t BlockingGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace http
