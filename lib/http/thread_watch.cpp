// The threads that run the event loop and the watchdog that adds one when
// every thread is held inside a request.
#include <algorithm>
#include <exception>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

#include "lib/base/log.h"
#include "lib/http/server_core.h"

namespace http {

// What the watchdog knows of one thread of the event loop.
struct ServerCore::Worker {
  std::atomic<bool> inHandler{false};
  std::atomic<uint64_t> handled{0};  // requests finished on this thread
  uint64_t seen = 0;                 // `handled` at the watchdog's last tick
  unsigned sameTicks = 0;            // ticks this thread has been in the same request
#ifdef __linux__
  // The thread's own /proc stat file, opened by the thread itself: a
  // request that has held its thread for a tick only counts as blocked
  // when the thread sleeps (on the database, a slow client, the disk);
  // a thread that was merely preempted is not.
  int statFd = ::open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
  ~Worker() {
    if (statFd >= 0) ::close(statFd);
  }
  bool runnable() const {
    char buf[512];
    if (statFd < 0) return false;
    ssize_t n = ::pread(statFd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    std::string_view stat(buf, static_cast<size_t>(n));
    size_t paren = stat.rfind(')');
    return paren != std::string_view::npos && paren + 2 < stat.size() && stat[paren + 2] == 'R';
  }
#else
  bool runnable() const { return false; }
#endif
};

thread_local ServerCore::Worker* ServerCore::tlsWorker = nullptr;

size_t ServerCore::baseThreads() const {
  size_t n = 0;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<size_t>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n, 1, options_.maxThreads);
}

void ServerCore::watch() {
  using Clock = std::chrono::steady_clock;
  const size_t base = baseThreads();
  size_t want = 0;  // blocked threads to keep room for, beyond the base ones
  Clock::time_point wantSince = Clock::now();
  std::unique_lock lock(threadsMutex_);
  while (!stopping_) {
    size_t blocked = 0, busy = 0;
    bool progress = false;
    for (auto& w : workers_) {
      bool in = w->inHandler.load();
      uint64_t handled = w->handled.load(std::memory_order_relaxed);
      if (handled != w->seen) progress = true;
      w->sameTicks = in && handled == w->seen ? w->sameTicks + 1 : 0;
      if (in) {
        ++busy;
        // Still inside the request of the last tick and asleep, not merely
        // waiting for the processor; or computing for so long that the
        // other connections must get a thread of their own to share it.
        if (w->sameTicks > 0 && (w->sameTicks >= kComputeTicks || !w->runnable())) ++blocked;
      }
      w->seen = handled;
    }
    const size_t threads = workers_.size();
    const size_t retiring = retiring_.load();
    auto now = Clock::now();
    if (blocked >= want || now - wantSince > options_.threadKeep) {
      want = blocked;
      wantSince = now;
    }
    if (threads > 0 && blocked >= threads - std::min(threads, retiring) && threads + extraStarting_ < options_.maxThreads &&
        extraStarting_ == 0) {
      ++extraStarting_;
      lock.unlock();
      startThread();
      lock.lock();
    } else if (threads > base + want && retiring == 0 && threads - blocked > base) {
      ++retiring_;
      asio::post(io_, [] { throw RetireThread{}; });
    }

    if (busy == 0 && !progress) {
      // Nothing being handled: sleep until a request starts (or a while,
      // to let surplus threads go).
      watchdogAsleep_.store(true);
      bool anyBusy = false;
      for (auto& w : workers_) anyBusy = anyBusy || w->inHandler.load();
      if (!anyBusy)
        watchdogWake_.wait_for(lock, std::chrono::milliseconds(250),
                               [this] { return !watchdogAsleep_.load() || stopping_; });
      watchdogAsleep_.store(false);
    } else {
      watchdogWake_.wait_for(lock, kWatchdogTick, [this] { return stopping_.load(); });
    }
  }
}

void ServerCore::enterHandler() {
  Worker* w = tlsWorker;
  if (!w) return;
  w->inHandler.store(true);
  // The watchdog sleeps while nothing is being handled; wake it so a
  // handler that blocks now is noticed within a tick.
  if (watchdogAsleep_.load() && watchdogAsleep_.exchange(false)) {
    std::lock_guard lock(threadsMutex_);
    watchdogWake_.notify_one();
  }
}

void ServerCore::leaveHandler() {
  Worker* w = tlsWorker;
  if (!w) return;
  w->handled.store(w->handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  w->inHandler.store(false, std::memory_order_release);
}


void ServerCore::runThread(bool mayRetire) {
  auto worker = std::make_shared<Worker>();
  {
    std::lock_guard lock(threadsMutex_);
    workers_.push_back(worker);
    if (mayRetire && extraStarting_ > 0) --extraStarting_;
  }
  tlsWorker = worker.get();
  auto unregister = [&] {
    tlsWorker = nullptr;
    std::lock_guard lock(threadsMutex_);
    std::erase(workers_, worker);
  };
  while (!stopping_) {
    try {
      io_.run();
      break;
    } catch (const RetireThread&) {
      if (mayRetire) {
        unregister();
        --retiring_;
        return;
      }
      asio::post(io_, [] { throw RetireThread{}; });  // another thread takes it
    } catch (const std::exception& e) {
      base::logf("http: event loop error: %v", std::string(e.what()));
    }
  }
  unregister();
}

void ServerCore::startThread(bool watchdog) {
  {
    std::lock_guard lock(threadsMutex_);
    ++extraThreads_;
  }
  std::thread([this, watchdog] {
    if (watchdog)
      watch();
    else
      runThread(true);
    std::lock_guard lock(threadsMutex_);
    if (--extraThreads_ == 0) threadsDone_.notify_all();
  }).detach();
}

// Starts the threads that wait on the network: one per processor this

void ServerCore::startThreads() {
  for (size_t i = 1; i < baseThreads(); ++i) startThread();
  startThread(true);
}


}  // namespace http
