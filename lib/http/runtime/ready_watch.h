// Kept-alive connections waiting for their client's next request, while
// many clients are busy at once.
//
// Asio's read tries the socket before it waits for it. After a kept-alive
// answer the client cannot have sent its next request yet, so that try finds
// nothing on almost every request: one system call in seven of a small
// static answer. Here such a connection waits instead in an epoll set of the
// server's own (edge-triggered, each socket added once), which Asio watches
// as a single descriptor. One wake-up hands over every connection whose
// client has sent meanwhile, and each is then read once, with its request
// there. The set's own calls (an epoll_wait, and Asio re-arming the set's
// descriptor) are shared by the connections of a wake-up, so they pay only
// while many clients are busy at once; for a lone busy client (among idle
// ones or not) they would cost more than the read they save. So the set is
// used while at least ServerOptions::readinessFrom different connections
// have come to wait within the last few milliseconds.
//
// Linux only; elsewhere park() declines and every read is the usual one.
// Internal to lib/http.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio.hpp>

namespace http {

class Connection;

class ReadyWatch {
 public:
  // A connection's place in the set, kept in the connection: whether its
  // socket is in the set, whether the set reported it while it was not
  // waiting here (it is then read at once when it comes to wait), when it
  // was last counted among the busy, and the connection itself while it
  // waits here (nothing else holds it then).
  struct Cell {
    bool added = false;
    bool seen = false;
    uint64_t window = 0;  // the last window it was counted in
    std::shared_ptr<Connection> parked;
    Cell* prev = nullptr;  // among the cells of waiting connections
    Cell* next = nullptr;
  };

  // Made before the event loop it watches from and gone after it (the
  // connections that loop holds take their sockets out as they go), so it
  // joins the loop in start() and leaves it in dropAll().
  explicit ReadyWatch(boost::asio::io_context& io);
  ~ReadyWatch();
  void start();
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;

  // Whether c now waits here (its read is started when its client has
  // sent); false: read it the usual way now. from: readinessFrom.
  bool park(const std::shared_ptr<Connection>& c, Cell& cell, int socket, size_t from);
  // Takes the socket out of the set; before it closes.
  void forget(Cell& cell, int socket);
  // The server ends: the connections waiting here are let go, and the
  // set's descriptor leaves the event loop (before the loop does).
  void dropAll();
  // Connections read after the set reported their client had sent.
  uint64_t readsAfterReadiness() const { return resumed_.load(std::memory_order_relaxed); }

 private:
  void arm();      // under mutex_
  void onReady();  // the set's descriptor is readable
  // A waiting connection's cell joins or leaves the list of them (under
  // mutex_); leaving hands over the hold on the connection.
  void link(Cell& cell, const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> unlink(Cell& cell);

  boost::asio::io_context& io_;
  std::mutex mutex_;
  int epoll_ = -1;
#ifdef __linux__
  std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor_;
#endif
  bool armed_ = false;
  // Different connections that came to wait, by window of the system's
  // coarse clock (a few milliseconds): the current window and the one
  // before it, if it was just before.
  uint64_t window_ = 0;     // its number
  uint64_t windowMs_ = 0;   // its time on the coarse clock
  size_t inWindow_ = 0;
  size_t inWindowBefore_ = 0;
  Cell* parked_ = nullptr;  // the cells of the waiting connections
  std::atomic<uint64_t> resumed_{0};
};

}  // namespace http
