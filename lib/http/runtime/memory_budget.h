// One budget for the memory that clients decide about: request heads and
// bodies being received, and answers waiting for a client to take them.
// When it runs short the server stops reading from (or queueing for) the
// connections that hold the most, and they wait without a thread until
// others give memory back; small holders (a new client's head) keep a
// reserve so that they are always served. Internal to lib/http.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace http {

// A connection holding at most this much may use the reserve: enough for
// a new client's request head, too little for the reserve to be taken by
// slow clients unless there are thousands upon thousands of them.
constexpr size_t kSmallHolding = 4 * 1024;

// May a connection that holds `held` bytes take `more`, with `used` of
// `limit` taken server-wide? Up to seven eighths of the limit anyone may;
// the last eighth is kept for connections that hold little.
bool budgetAllows(size_t used, size_t more, size_t held, size_t limit);

// How long an unfinished head may wait for room before it may be shed
// without a new visitor asking. A client that closes while the server has
// stopped reading it cannot be told from one that still sends: its close
// waits behind the bytes its own system holds back for the server's full
// window. Without this, such heads would keep the memory until that system
// gives up (minutes), and larger heads and bodies would wait that long.
constexpr std::chrono::seconds kStuckWait{10};

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}

  // Takes `more` bytes for a connection that holds `held`, if allowed.
  bool tryTake(size_t more, size_t held);
  // Takes bytes whatever the state (small corrections after the fact).
  void take(size_t n) { used_ += n; }
  // Gives bytes back; wakes connections waiting for room.
  void give(size_t n);
  // Calls resume(true) once `want` bytes may be free again (resume posts
  // the retry to the connection's executor), or resume(false) once left()
  // says that the waiting connection's client has gone: a connection that
  // waits reads nothing, so only asking tells. Used after tryTake refused.
  // `sheddable`: the connection waits to read more of an unfinished
  // request head, and may be closed to make room (shedLargest).
  void waitForRoom(size_t want, size_t held, std::function<void(bool room)> resume,
                   std::function<bool()> left, bool sheddable = false);
  // For a connection that holds little (a new visitor) and was refused
  // because the reserve is taken: the waiting sheddable connection that
  // holds the most is resumed without room (it closes, and its memory comes
  // back). Slow clients that stopped halfway through their heads then cost
  // their own connections, never a new visitor's request. False when none
  // waits.
  bool shedLargest();
  // Sheds, as shedLargest does, every sheddable waiter that has waited
  // `patience` (kStuckWait) by `now`: the memory they hold has been stuck
  // that long. All at once: each one's client may have left, and a
  // resumed head needs as much room again to read up to the close, so
  // shedding one at a time would give back about one head per head shed.
  // Gives how many went.
  size_t shedStuck(std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::duration patience = kStuckWait);
  // Asks every waiting connection whether its client left, and resumes
  // those that did without room, so what they hold comes back.
  void sweepLeft();

  // Forgets every waiting connection (the server is going away).
  void dropWaiting();

  size_t used() const { return used_.load(); }
  size_t limit() const { return limit_; }

 private:
  struct Waiter;
  void wake();

  // Takes out, in order, the waiters that pick chooses and resumes them.
  void resumeWhere(const std::function<bool(const Waiter&)>& pick, bool room);

  const size_t limit_;
  std::atomic<size_t> used_{0};
  std::mutex mutex_;
  struct Waiter {
    size_t want;
    size_t held;
    std::function<void(bool)> resume;
    std::function<bool()> left;
    bool sheddable;
    std::chrono::steady_clock::time_point since;
  };
  std::deque<Waiter> waiters_;
  std::atomic<size_t> waiting_{0};
};

}  // namespace http
