#include "lib/http/runtime/memory_budget.h"

#include <vector>

namespace http {

namespace {
size_t softLimit(size_t limit) { return limit - limit / 8; }
}  // namespace

bool budgetAllows(size_t used, size_t more, size_t held, size_t limit) {
  if (used + more <= softLimit(limit)) return true;
  return used + more <= limit && held + more <= kSmallHolding;
}

bool MemoryBudget::tryTake(size_t more, size_t held) {
  size_t used = used_.load();
  while (budgetAllows(used, more, held, limit_))
    if (used_.compare_exchange_weak(used, used + more)) return true;
  return false;
}

void MemoryBudget::give(size_t n) {
  used_ -= n;
  if (waiting_.load() > 0) wake();
}

void MemoryBudget::waitForRoom(size_t want, size_t held, std::function<void(bool)> resume,
                               std::function<bool()> left, bool sheddable) {
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back({want, held, std::move(resume), std::move(left), sheddable, std::chrono::steady_clock::now()});
    ++waiting_;
  }
  wake();  // room may have come back since the refusal
}

void MemoryBudget::sweepLeft() {
  if (waiting_.load() == 0) return;
  resumeWhere([](const Waiter& w) { return w.left(); }, false);
}

bool MemoryBudget::shedLargest() {
  if (waiting_.load() == 0) return false;
  std::function<void(bool)> shed;
  {
    std::lock_guard lock(mutex_);
    auto largest = waiters_.end();
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
      if (it->sheddable && (largest == waiters_.end() || it->held > largest->held)) largest = it;
    if (largest == waiters_.end()) return false;
    shed = std::move(largest->resume);
    waiters_.erase(largest);
    --waiting_;
  }
  shed(false);
  return true;
}

size_t MemoryBudget::shedStuck(std::chrono::steady_clock::time_point now,
                               std::chrono::steady_clock::duration patience) {
  if (waiting_.load() == 0) return 0;
  size_t shed = 0;
  resumeWhere(
      [&](const Waiter& w) {
        const bool stuck = w.sheddable && now - w.since >= patience;
        shed += stuck;
        return stuck;
      },
      false);
  return shed;
}

void MemoryBudget::dropWaiting() {
  std::deque<Waiter> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(waiters_);
    waiting_ = 0;
  }
}

void MemoryBudget::wake() {
  // In the order they came, every one whose bytes would be allowed now; a
  // big one that must wait longer holds no small one up. Each retry takes
  // its bytes itself, so the room is only planned here.
  size_t planned = used_.load();
  resumeWhere(
      [&](const Waiter& w) {
        if (!budgetAllows(planned, w.want, w.held, limit_)) return false;
        planned += w.want;
        return true;
      },
      true);
}

void MemoryBudget::resumeWhere(const std::function<bool(const Waiter&)>& pick, bool room) {
  std::vector<std::function<void(bool)>> chosen;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (pick(*it)) {
        chosen.push_back(std::move(it->resume));
        it = waiters_.erase(it);
        --waiting_;
      } else {
        ++it;
      }
    }
  }
  // Outside the lock: a resumed connection may give or take at once.
  for (auto& r : chosen) r(room);
}

}  // namespace http
