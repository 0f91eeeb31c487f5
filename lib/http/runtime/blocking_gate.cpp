/*
 * Counts the requests inside against a limit and queues the rest as callbacks. A resumed request
 * already owns its place, or is told that it has none, and does not call enter() for it again.
 */
#include "lib/http/runtime/blocking_gate.h"

#include <vector>

namespace http {

bool BlockingGate::enter(std::function<void(bool)> resume, std::function<bool()> left) {
  std::lock_guard lock(mutex_);
  if (inside_ < limit_) {
    ++inside_;
    return true;
  }
  waiting_.push_back({std::move(resume), std::move(left)});
  return false;
}

void BlockingGate::leave() {
  std::function<void(bool)> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --inside_;
      return;
    }
    // inside_ stays as it is: with a limit of 2 and one waiting, it remains 2 and a newcomer
    // cannot slip in.
    next = std::move(waiting_.front().resume);
    waiting_.pop_front();
  }
  next(true);
}

void BlockingGate::sweepLeft() {
  std::vector<std::function<void(bool)>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->left()) {
        gone.push_back(std::move(it->resume));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the lock, as in leave(): a resumed connection may enter again.
  for (auto& r : gone) r(false);
}

void BlockingGate::dropWaiting() {
  std::deque<Waiter> gone;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the callbacks are destroyed, uncalled, after the lock is released.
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
