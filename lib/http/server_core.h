// The inside of the HTTP server, shared by its parts: the event loop, the
// listener, the threads that run it and the handler. Internal to lib/http
// (it brings in Asio); app code includes server.h only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "lib/http/server.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

class ServerCore {
 public:
  ServerCore(std::string address, Handler handler, ServerOptions options)
      : address_(std::move(address)), handler_(std::move(handler)), options_(options), acceptor_(io_) {}
  ~ServerCore();

  base::Status listen();  // acceptor.cpp
  base::Error serve();
  void stop();
  uint16_t port() const { return port_; }

  // The request being handled on this thread has started or ended
  // (thread_watch.cpp).
  void enterHandler();
  void leaveHandler();

  const Handler& handler() const { return handler_; }
  const ServerOptions& options() const { return options_; }
  asio::io_context& io() { return io_; }

 private:
  // acceptor.cpp
  void accept();

  // thread_watch.cpp: every thread runs requests from the event loop to
  // their end. A request that blocks (a slow database, a client reading
  // slowly) holds its thread; when every thread has been inside the same
  // request for a tick, the watchdog starts another, so the others never
  // wait behind it. Threads beyond those still needed go again once the
  // need has passed for a while. Nothing is handed between threads on the
  // way: a quick request costs no more than on a single-threaded loop.
  void runThread(bool mayRetire);
  void startThread(bool watchdog = false);
  void startThreads();
  void watch();
  size_t baseThreads() const;

  std::string address_;
  Handler handler_;
  ServerOptions options_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{std::in_place, io_.get_executor()};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> retiring_{0};

  struct Worker;
  static thread_local Worker* tlsWorker;

  std::mutex threadsMutex_;  // guards workers_ and extraThreads_
  std::condition_variable threadsDone_;
  std::condition_variable watchdogWake_;
  std::atomic<bool> watchdogAsleep_{false};
  std::vector<std::shared_ptr<Worker>> workers_;
  size_t extraThreads_ = 0;
  size_t extraStarting_ = 0;  // started by the watchdog, not yet in the event loop
  static constexpr std::chrono::milliseconds kWatchdogTick{1};
  static constexpr unsigned kComputeTicks = 10;  // a request running this long shares the processor

  // Thrown by a posted handler to end the thread that runs it: the event
  // loop passes it out of run() and stays usable for the other threads.
  struct RetireThread {};
  std::chrono::milliseconds acceptDelay_{0};
  std::unique_ptr<asio::steady_timer> acceptTimer_;
  error_code fatal_;
  std::string fatalStep_;
};

}  // namespace http
