// The threads that run the event loop, and the watchdog that starts one
// when every thread is held inside a request and retires the surplus later.
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "lib/base/log.h"
#include "lib/base/memory.h"
#include "lib/http/runtime/server_core.h"
#include "lib/http/runtime/thread_policy.h"

namespace http {

namespace {
using namespace std::chrono_literals;
constexpr auto kTick = 1ms;
// A request that has held its thread for a tick counts as blocked when the
// thread used less than this share of the tick's processor time: it sleeps
// (on the database, the disk). One that computes this long counts too: the
// other connections must get a thread of their own to share the processor.
constexpr unsigned kComputeTicks = 10;
// A request in a lane counts as blocked sooner, from its second tick
// whatever it does: lanes are for work that may hold a thread long (a page
// to render, a listing, the database), each lane bounds the threads its
// requests take, so the threads started for them are bounded too. Without
// it a burst of renders of a few milliseconds each, none of them long
// enough alone, keeps every thread busy in turn while the requests without
// a lane (a static file, the sign-in form) wait behind the whole burst.
constexpr unsigned kLaneTicks = 2;
constexpr int kAsleepPercent = 10;
// How often connections stopped for want of memory are asked whether their
// client left: soon enough that what they hold comes back for others.
constexpr auto kLeftSweep = 200ms;
// How often connections waiting for their client to take an answer are:
// a vanished client is only told apart after seconds of silence anyway.
constexpr auto kWritersSweep = 1s;
// How often the watchdog looks whether a drain is over, when it would
// otherwise sleep: the stop ends this soon after the last connection.
constexpr auto kDrainLook = 10ms;
// How long into a drain connections waiting for a request stay open: a
// request already sent on a kept-alive connection (a proxy picks an idle
// one and writes at once) reaches the server well within it, and is
// answered with "Connection: close" instead of finding the connection
// closed under it. A stop with nothing in flight takes this long.
constexpr auto kIdleLinger = 500ms;
}  // namespace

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

void ServerCore::enterHandler(bool inLane) {
  Worker* w = tlsWorker;
  if (!w) return;
  w->inLane.store(inLane, std::memory_order_relaxed);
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

void ServerCore::startThread() {
  auto worker = std::make_unique<Worker>();
  Worker& w = *worker;
  ++starting_;
  std::lock_guard lock(threadsMutex_);
  workers_.push_back(std::move(worker));
  w.thread = std::thread([this, &w] { runThread(w); });
}

void ServerCore::runThread(Worker& w) {
  {
    std::lock_guard lock(threadsMutex_);
    w.clock.emplace(ThreadCpuClock::ofCurrentThread());
  }
  tlsWorker = &w;
  --starting_;
  while (!stopping_ && !w.retire) {
    try {
      if (io_.run_one() == 0) break;  // stopped
    } catch (const std::exception& e) {
      base::logf("http: event loop error: %v", std::string(e.what()));
    }
  }
  tlsWorker = nullptr;
  if (w.retire) --retiring_;
  w.done = true;
}

void ServerCore::joinThreads(bool all) {
  std::vector<std::unique_ptr<Worker>> gone;
  {
    std::lock_guard lock(threadsMutex_);
    auto keep = std::stable_partition(workers_.begin(), workers_.end(),
                                      [all](const auto& w) { return !all && !w->done.load(); });
    for (auto it = keep; it != workers_.end(); ++it) gone.push_back(std::move(*it));
    workers_.erase(keep, workers_.end());
  }
  for (auto& w : gone) joinEnded(w->thread);
}

void ServerCore::joinEnded(std::thread& t) {
  // A thread that is joined here has left the event loop, or is about to.
  // MinGW's thread library has been seen to answer such a join with "no
  // such process" (ESRCH) under load; the exception would end the server
  // from the watchdog. The thread has nothing left to do for us: let it go.
  try {
    t.join();
  } catch (const std::system_error& e) {
    base::logf("http: a finished thread could not be joined: %v", std::string(e.what()));
    try {
      t.detach();
    } catch (const std::system_error&) {
      // Unjoinable and undetachable: its handle is gone. Moved to a
      // std::thread that is never destroyed, which would end the process.
      new std::thread(std::move(t));
    }
  }
}

BlockingGate& ServerCore::gate(const Lane& lane) {
  std::lock_guard lock(gatesMutex_);
  for (auto& [known, gate] : gates_)
    if (known == &lane) return *gate;
  return *gates_.emplace_back(&lane, std::make_unique<BlockingGate>(lane.limit)).second;
}

void ServerCore::sweepLaneWaiters() {
  std::vector<BlockingGate*> gates;
  {
    std::lock_guard lock(gatesMutex_);
    for (auto& [lane, gate] : gates_) gates.push_back(gate.get());
  }
  for (BlockingGate* g : gates) g->sweepLeft();
}

void ServerCore::watch() {
  using Clock = std::chrono::steady_clock;
  const size_t base = baseThreads();
  for (size_t i = 0; i < base; ++i) startThread();

  size_t recentBlocked = 0;  // the most threads blocked at once lately
  Clock::time_point recentSince = Clock::now();
  Clock::time_point lastTick = Clock::now();
  Clock::time_point lastSweep = lastTick;
  size_t burstPeak = 0;  // the most of the memory budget used since the last trim
  unsigned quietSweeps = 0;  // sweeps in a row with little of it used
  Clock::time_point lastWritersSweep = lastTick;
  while (!stopping_) {
    joinThreads(false);
    if (drainBegun_ && !closingIdle_ &&
        Clock::now().time_since_epoch().count() - drainBegan_.load() >= Clock::duration(kIdleLinger).count()) {
      // Connections that come to wait from here on see closingIdle() and
      // close as they come (connection.cpp, endIfDraining); those waiting
      // already, whose client has sent nothing, close now.
      closingIdle_ = true;
      closeQuiet();
    }
    if (drainBegun_ && drainOver()) break;
    auto now = Clock::now();
    if (now - lastSweep >= kLeftSweep) {
      budget_.sweepLeft();
      budget_.shedStuck(now);
      sweepLaneWaiters();
      held_.sweepLeft();
      lastSweep = now;
      // After a burst that held much (large forms, their driver's copies),
      // the freed pages go back to the system once it is over: the heaps
      // would otherwise keep the peak, scattered between small blocks.
      // Once it has been over for a second: the last requests' threads
      // free what they held a little after their connections give back
      // their share.
      const size_t used = budget_.used();
      burstPeak = std::max(burstPeak, used);
      quietSweeps = used <= budget_.limit() / 32 ? quietSweeps + 1 : 0;
      if (burstPeak >= budget_.limit() / 8 && quietSweeps >= 5) {
        base::trimFreeMemory();
        burstPeak = 0;
      }
    }
    if (now - lastWritersSweep >= kWritersSweep) {
      sweepWriters();
      lastWritersSweep = now;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastTick);
    lastTick = now;

    ThreadSnapshot s;
    s.base = base;
    s.max = options_.maxThreads;
    size_t busy = 0;
    bool progress = false;
    {
      std::lock_guard lock(threadsMutex_);
      for (auto& wp : workers_) {
        Worker& w = *wp;
        if (w.done) continue;
        ++s.threads;
        const bool in = w.inHandler.load();
        const uint64_t handled = w.handled.load(std::memory_order_relaxed);
        if (handled != w.seen) progress = true;
        const bool same = in && handled == w.seen;
        w.sameTicks = same ? w.sameTicks + 1 : 0;
        w.seen = handled;
        if (!in) continue;
        ++busy;
        if (w.sameTicks >= (w.inLane.load(std::memory_order_relaxed) ? kLaneTicks : kComputeTicks)) {
          ++s.blocked;  // held this long, whatever it does
          continue;
        }
        // The processor time of the last tick tells only when the thread
        // was in this request for the whole tick: in the tick a request
        // starts (after the watchdog slept, that tick may be long) the
        // thread was idle for part of it, which is no sign of sleeping. So
        // the clock is read from the request's second tick to its tenth
        // only: a tick costs a system call for each request in those ticks,
        // not one for each thread (a thousand held threads would otherwise
        // cost a million calls a second, in the overload the watchdog is
        // there to manage).
        if (w.sameTicks == 0) continue;
        const auto cpu = w.clock ? w.clock->used() : std::chrono::nanoseconds{0};
        if (w.sameTicks >= 2 && (cpu - w.cpuSeen) * 100 < elapsed * kAsleepPercent) ++s.blocked;  // asleep
        w.cpuSeen = cpu;
      }
    }
    s.starting = starting_.load();
    s.retiring = retiring_.load();
    if (s.blocked >= recentBlocked || now - recentSince > options_.threadKeep) {
      recentBlocked = s.blocked;
      recentSince = now;
    }
    s.recentBlocked = recentBlocked;

    const ThreadAction action = decideThreads(s);
    switch (action) {
      case ThreadAction::kStart:
        startThread();
        break;
      case ThreadAction::kRetire:
        ++retiring_;
        // Whichever thread takes this task next is free, so it may go.
        asio::post(io_, [] {
          if (tlsWorker) tlsWorker->retire = true;
        });
        break;
      case ThreadAction::kNone:
        break;
    }

    std::unique_lock lock(threadsMutex_);
    if (busy == 0 && !progress && action != ThreadAction::kRetire && retiring_.load() == 0) {
      // Nothing being handled and no thread leaving: sleep until a request
      // starts (or a while, to let surplus threads go). While surplus
      // threads leave, the ticks go on, so a thousand go in a second or two
      // rather than one per sleep.
      watchdogAsleep_.store(true);
      bool anyBusy = false;
      for (auto& w : workers_) anyBusy = anyBusy || w->inHandler.load();
      if (!anyBusy)
        watchdogWake_.wait_for(lock, drainBegun_ ? kDrainLook : 250ms,
                               [this] { return !watchdogAsleep_.load() || stopping_; });
      watchdogAsleep_.store(false);
    } else {
      watchdogWake_.wait_for(lock, kTick, [this] { return stopping_.load(); });
    }
  }
  // After a drain that cut requests, handlers may still be running (a
  // database that does not answer): serve() returns without them, and the
  // server's destructor joins them.
  joinThreads(!drained_ || drained_->handling == 0);
}

bool ServerCore::drainOver() {
  const size_t open = connections_.load(std::memory_order_acquire);
  const bool late = std::chrono::steady_clock::now().time_since_epoch().count() >= drainDeadline_.load();
  if (open > 0 && !late) return false;
  DrainReport r;
  r.cut = open;
  if (open > 0) {
    {
      // Connections still waiting for a request (the grace was shorter
      // than kIdleLinger) lose nothing when they close: they are not cut.
      std::lock_guard lock(idleMutex_);
      r.cut -= std::min(r.cut, idle_.size() + fresh_.size());
    }
    {
      std::lock_guard lock(threadsMutex_);
      for (auto& w : workers_) r.handling += !w->done && w->inHandler.load();
    }
    std::lock_guard lock(writingMutex_);
    r.sending = writing_.size();
  }
  drained_ = r;
  stop();
  return true;
}

}  // namespace http
