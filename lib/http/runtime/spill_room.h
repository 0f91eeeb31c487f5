// Room in the temporary folder for answers that wait for their clients.
//
// When memory is short, the rest of an answer a client is not taking goes
// to a temporary file of its connection's own (output_queue.h): one file
// per connection at most, reused for every piece until the client has taken
// them all, then closed. This counts those bytes for the whole server,
// beside the memory budget: the temporary folder is not without end, and it
// may itself be memory (a RAM disk). One connection may hold an eighth of
// the room, so a few huge answers never take it all. Internal to lib/http.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace http {

class SpillRoom {
 public:
  explicit SpillRoom(uint64_t limit) : limit_(limit) {}
  SpillRoom(const SpillRoom&) = delete;
  SpillRoom& operator=(const SpillRoom&) = delete;

  // Takes `more` bytes for a connection that has `held` in its file, when
  // both the server's room and the connection's share allow.
  bool tryTake(uint64_t more, uint64_t held) {
    if (held + more > perConnection()) return false;
    uint64_t used = used_.load();
    while (used + more <= limit_)
      if (used_.compare_exchange_weak(used, used + more)) return true;
    return false;
  }
  void give(uint64_t n) { used_ -= n; }

  uint64_t used() const { return used_.load(); }
  uint64_t limit() const { return limit_; }
  uint64_t perConnection() const { return limit_ / 8; }

  // True at most once a minute: a temporary folder that refuses every file
  // is worth a log line, not one for each answer it cut short.
  bool reportDue() {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastReport_.load();
    return (last == kNever || now - last >= 60) && lastReport_.compare_exchange_strong(last, now);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
  std::atomic<int64_t> lastReport_{kNever};
};

}  // namespace http
