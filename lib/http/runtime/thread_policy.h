// When to start or retire a thread of the event loop, decided from a
// snapshot of what the threads are doing. Pure, so every case can be
// written down in a table test.
#pragma once

#include <cstddef>

namespace http {

struct ThreadSnapshot {
  size_t threads = 0;        // threads running the event loop
  size_t blocked = 0;        // of those, held inside one request: asleep in it, or computing for long
  size_t starting = 0;       // started, not yet running the event loop
  size_t retiring = 0;       // told to go, not yet gone
  size_t recentBlocked = 0;  // the most threads blocked at once during the last keep period
  size_t base = 1;           // threads always kept: one per processor
  size_t max = 1;            // threads never exceeded
};

enum class ThreadAction { kNone, kStart, kRetire };

// Threads started and not yet running, at most.
constexpr size_t kMaxStarting = 4;

// Starts a thread when every thread that is not leaving is held, so the
// other connections never wait behind them; retires one when more threads
// run than the base plus what the last keep period needed, one at a time.
ThreadAction decideThreads(const ThreadSnapshot& s);

}  // namespace http
