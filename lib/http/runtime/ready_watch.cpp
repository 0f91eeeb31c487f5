#include "lib/http/runtime/ready_watch.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

#include "lib/http/runtime/connection.h"

namespace http {

#ifdef __linux__

ReadyWatch::ReadyWatch(boost::asio::io_context& io) : io_(io) {}

void ReadyWatch::start() {
  std::lock_guard lock(mutex_);
  if (epoll_ >= 0) return;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return;  // every read the usual way
  boost::system::error_code ec;
  descriptor_ = std::make_unique<boost::asio::posix::stream_descriptor>(io_);
  descriptor_->assign(epoll_, ec);
  if (ec) {
    descriptor_.reset();
    ::close(epoll_);
    epoll_ = -1;
  }
}

ReadyWatch::~ReadyWatch() {
  dropAll();
  if (epoll_ >= 0) ::close(epoll_);
}

bool ReadyWatch::park(const std::shared_ptr<Connection>& c, Cell& cell, int socket, size_t from) {
  std::lock_guard lock(mutex_);
  if (!descriptor_) return false;
  // How many clients are busy: different connections that came to wait in
  // this window of the coarse clock or the one just before.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  if (ms != windowMs_) {
    inWindowBefore_ = ms - windowMs_ <= 10 ? inWindow_ : 0;
    inWindow_ = 0;
    windowMs_ = ms;
    ++window_;
  }
  if (cell.window != window_) {
    cell.window = window_;
    ++inWindow_;
  }
  if (std::max(inWindow_, inWindowBefore_) < from) return false;
  if (!cell.added) {
    // Edge-triggered: reported once for each arrival. Adding a socket that
    // already holds bytes reports it at once, so nothing that came before
    // is missed.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = &cell;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &ev) != 0) return false;
    cell.added = true;
    cell.seen = false;
  }
  if (cell.seen) {
    // Its client sent while it was busy: the report is used up, so it is
    // read now (which may find nothing if that read took it already; the
    // usual read then waits in Asio).
    cell.seen = false;
    return false;
  }
  link(cell, c);
  if (!armed_) arm();
  return true;
}

void ReadyWatch::forget(Cell& cell, int socket) {
  std::shared_ptr<Connection> parked;
  {
    std::lock_guard lock(mutex_);
    if (cell.added) {
      // Out of the set under the lock: no report of it is taken afterwards,
      // so none outlives the cell.
      epoll_event ev{};
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, &ev);
      cell.added = false;
    }
    cell.seen = false;
    parked = unlink(cell);
  }
  // The last hold on a waiting connection goes from the event loop, not
  // from inside a call of the connection's own.
  if (parked) boost::asio::post(io_, [parked = std::move(parked)] {});
}

void ReadyWatch::dropAll() {
  std::vector<std::shared_ptr<Connection>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (descriptor_) {
      descriptor_->release();  // the set's descriptor is closed with the watch
      descriptor_.reset();
    }
    armed_ = false;
    while (parked_) waiting.push_back(unlink(*parked_));
  }
  // Let go outside the lock: a connection's end takes its socket out.
}

void ReadyWatch::link(Cell& cell, const std::shared_ptr<Connection>& c) {
  cell.parked = c;
  cell.prev = nullptr;
  cell.next = parked_;
  if (parked_) parked_->prev = &cell;
  parked_ = &cell;
}

std::shared_ptr<Connection> ReadyWatch::unlink(Cell& cell) {
  if (!cell.parked) return nullptr;
  if (cell.prev) cell.prev->next = cell.next; else parked_ = cell.next;
  if (cell.next) cell.next->prev = cell.prev;
  cell.prev = cell.next = nullptr;
  return std::move(cell.parked);
}

void ReadyWatch::arm() {
  armed_ = true;
  descriptor_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [this](const boost::system::error_code& ec) {
                            if (!ec) onReady();
                          });
}

void ReadyWatch::onReady() {
  // One look at the set a wake-up; a set with more to report is still
  // readable, so the wait re-armed below ends at once for the rest.
  constexpr int kAtOnce = 64;
  std::array<std::shared_ptr<Connection>, kAtOnce> ready;
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
    if (!descriptor_) return;
    epoll_event events[kAtOnce];
    int n;
    do n = ::epoll_wait(epoll_, events, kAtOnce, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      auto* cell = static_cast<Cell*>(events[i].data.ptr);
      if (cell->parked)
        ready[count++] = unlink(*cell);
      else
        cell->seen = true;
    }
    if (parked_) arm();
  }
  resumed_.fetch_add(count, std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) ready[i]->resumeRead();
}

#else  // not Linux: nothing waits here

ReadyWatch::ReadyWatch(boost::asio::io_context& io) : io_(io) {}
ReadyWatch::~ReadyWatch() = default;
void ReadyWatch::start() {}
bool ReadyWatch::park(const std::shared_ptr<Connection>&, Cell&, int, size_t) { return false; }
void ReadyWatch::forget(Cell&, int) {}
void ReadyWatch::dropAll() {}
void ReadyWatch::arm() {}
void ReadyWatch::onReady() {}
void ReadyWatch::link(Cell&, const std::shared_ptr<Connection>&) {}
std::shared_ptr<Connection> ReadyWatch::unlink(Cell&) { return nullptr; }

#endif

}  // namespace http
