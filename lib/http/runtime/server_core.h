// The inside of the HTTP server, shared by its parts: the event loop, the
// listener, the threads that run it and the handler. Internal to lib/http
// (it brings in Asio); app code includes server.h only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "lib/http/runtime/blocking_gate.h"
#include "lib/http/runtime/memory_budget.h"
#include "lib/http/runtime/ready_watch.h"
#include "lib/http/runtime/request_hold.h"
#include "lib/http/runtime/spill_room.h"
#include "lib/http/runtime/thread_cpu.h"
#include "lib/http/server.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Socket errors in the system's own words (on Windows from FormatMessage,
// so a taken port reads as Windows says it, not as a bare number).
std::string systemMessage(const error_code& ec);

class Connection;

// Raises the process's soft limit of open descriptors to the hard one.
void raiseDescriptorLimit();

class ServerCore {
 public:
  ServerCore(std::string address, Handler handler, ServerOptions options)
      : address_(std::move(address)),
        handler_(std::move(handler)),
        options_(std::move(options)),
        budget_(options_.memoryBudget),
        spill_(options_.spillLimit),
        acceptor_(io_) {
    readyWatch_.start();
  }
  ~ServerCore();

  base::Status listen();  // acceptor.cpp
  // Takes a listening socket made elsewhere instead of binding (acceptor.cpp).
  base::Status adoptListener(int descriptor);
  base::Error serve();
  void stop();
  // An orderly stop (server.h); any thread. The watchdog ends it.
  void drain(std::chrono::milliseconds grace);
  bool drainBegun() const { return drainBegun_.load(); }
  // Waiting connections are closed from here on (a while into a drain,
  // kIdleLinger): before, one may still bring a request its client had
  // already sent.
  bool closingIdle() const { return closingIdle_.load(); }
  const std::optional<DrainReport>& drained() const { return drained_; }
  // Every connection counts itself from its start to its end: a drain is
  // over once none is left.
  void connectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void connectionClosed() { connections_.fetch_sub(1, std::memory_order_release); }
  uint16_t port() const { return port_; }

  // The request being handled on this thread has started or ended
  // (event_loop_threads.cpp); inLane: it holds a place in a lane.
  void enterHandler(bool inLane);
  void leaveHandler();

  MemoryBudget& budget() { return budget_; }
  SpillRoom& spillRoom() { return spill_; }
  // The gate of a lane, made the first time the lane is seen.
  BlockingGate& gate(const Lane& lane);  // event_loop_threads.cpp
  // Asks the requests waiting for a place in a lane whether their client
  // left, as the budget's waiters are asked (the watchdog, now and then).
  void sweepLaneWaiters();

  // Keep-alive connections waiting for their next request, longest idle
  // first: when descriptors run out they make room for new clients.
  // A connection brings its own list node (one element, its weak pointer)
  // and takes it back: marking allocates nothing. New connections waiting
  // for their first request (`fresh`) are on a list of their own: a drain
  // closes them too, but a shortage of descriptors does not.
  using IdleList = std::list<std::weak_ptr<Connection>>;
  using IdleSlot = IdleList::iterator;
  IdleSlot markIdle(IdleList& node, bool fresh = false);
  void unmarkIdle(IdleSlot slot, IdleList& node, bool fresh = false);
  // Where kept-alive connections wait while the server is busy (ready_watch.h).
  ReadyWatch& readyWatch() { return readyWatch_; }
  size_t closeIdle(size_t n);  // acceptor.cpp
  // Connections waiting for their client to take their answer, on a list
  // the same way: the watchdog asks now and then whether each client is
  // still there (peer_left.h), since such a connection reads nothing and a
  // client that vanished tells nothing.
  IdleSlot markWriting(IdleList& node);
  void unmarkWriting(IdleSlot slot, IdleList& node);
  void sweepWriters();
  // Requests waiting for the time ServerOptions::holdBefore gave them
  // (request_hold.h); swept with the lane waiters.
  HeldRequests& held() { return held_; }

  const Handler& handler() const { return handler_; }
  const ServerOptions& options() const { return options_; }
  asio::io_context& io() { return io_; }

 private:
  // acceptor.cpp
  void accept();

  // event_loop_threads.cpp: every thread runs requests from the event
  // loop to their end. A request that blocks (a slow database, the disk)
  // holds its thread; when every thread is held, the watchdog starts
  // another, so the others never wait behind it. Threads beyond those still
  // needed go again once the need has passed for a while. Nothing is handed
  // between threads on the way: a quick request costs no more than on a
  // single-threaded loop.
  struct Worker {
    std::thread thread;
    std::optional<ThreadCpuClock> clock;   // set by the thread itself once it runs
    std::atomic<bool> inHandler{false};
    std::atomic<bool> inLane{false};       // the request in hand holds a lane's place
    std::atomic<uint64_t> handled{0};      // requests finished on this thread
    std::atomic<bool> done{false};         // left the event loop; to be joined
    bool retire = false;                   // set on the thread itself by a posted task
    // The watchdog's own notes from its last tick.
    uint64_t seen = 0;                     // `handled` then
    unsigned sameTicks = 0;                // ticks this thread has been in the same request
    std::chrono::nanoseconds cpuSeen{0};   // processor time used then
  };
  void startThread();
  void runThread(Worker& w);
  // The watchdog, on the thread that called serve(); now and then it also
  // asks the connections stopped for want of memory whether their client left.
  void watch();
  // During a drain, on the watchdog's round: true once it is over (no
  // connection left, or its grace ran out), with drained_ set.
  bool drainOver();
  // The connections of both idle lists whose client has sent nothing end
  // their wait (a drain begins; idle_stop.h).
  void closeQuiet();
  void joinThreads(bool all);
  static void joinEnded(std::thread& t);
  size_t baseThreads() const;

  std::string address_;
  Handler handler_;
  ServerOptions options_;
  MemoryBudget budget_;  // outlives the connections the event loop holds
  SpillRoom spill_;      // so does this
  std::mutex gatesMutex_;
  std::vector<std::pair<const Lane*, std::unique_ptr<BlockingGate>>> gates_;  // a few, one per lane
  std::mutex idleMutex_;
  std::list<std::weak_ptr<Connection>> idle_;
  std::list<std::weak_ptr<Connection>> fresh_;  // under idleMutex_ too
  std::mutex writingMutex_;
  std::list<std::weak_ptr<Connection>> writing_;
  HeldRequests held_;  // outlives io_: a held connection's timer may end with it
  ReadyWatch readyWatch_{io_};  // outlives io_: see ready_watch.h
  // Connections open, and the drain: they outlive io_, whose connections
  // count themselves out as it goes. The deadline is the steady clock's
  // count; the earliest one asked for holds.
  std::atomic<size_t> connections_{0};
  std::atomic<bool> drainBegun_{false};
  std::atomic<bool> closingIdle_{false};
  std::atomic<int64_t> drainBegan_{0};  // steady clock, when drainBegun_ was set
  std::atomic<int64_t> drainDeadline_{INT64_MAX};
  std::optional<DrainReport> drained_;  // set by the watchdog before serve() returns
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{std::in_place, io_.get_executor()};
  tcp::acceptor acceptor_;
  // The listener is touched only through this strand once threads run: its
  // accepts, their retries and its close (a drain or a stop closes it from
  // whatever thread asked, while an accept may be completing on another).
  asio::strand<asio::io_context::executor_type> acceptStrand_{asio::make_strand(io_)};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  static thread_local Worker* tlsWorker;
  std::mutex threadsMutex_;  // guards workers_
  std::condition_variable watchdogWake_;
  std::atomic<bool> watchdogAsleep_{false};
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<size_t> starting_{0};  // started, not yet in the event loop
  std::atomic<size_t> retiring_{0};  // told to go, not yet gone

  std::chrono::milliseconds acceptDelay_{0};
  std::unique_ptr<asio::steady_timer> acceptTimer_;
  error_code fatal_;
  std::string fatalStep_;
};

}  // namespace http
