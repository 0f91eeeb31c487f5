#include "lib/http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "lib/base/log.h"
#include "lib/base/system_error.h"
#include "lib/http/accept_errors.h"
#include "lib/http/answers.h"
#include "lib/http/request_parser.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kIdleRead = 1024;  // read size when little is buffered
constexpr uint64_t kAwaitedBody = 64 * 1024;  // bodies up to this size are read before the handler runs

// Socket errors in the system's own words (on Windows from FormatMessage,
// so a taken port reads as Windows says it, not as a bare number).
std::string systemMessage(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::systemErrorText(ec.value());
  return ec.message();
}

#ifndef _WIN32
// Waits until the socket can take more bytes (it is non-blocking inside).
bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    int r = ::poll(&p, 1, -1);
    if (r > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 || (p.revents & POLLOUT);
    if (r < 0 && errno != EINTR) return false;
  }
}
#endif

}  // namespace

class Server::Impl {
 public:
  Impl(std::string address, Handler handler, ServerOptions options)
      : address_(std::move(address)), handler_(std::move(handler)), options_(options), acceptor_(io_) {}

  ~Impl() {
    stop();
    std::unique_lock lock(threadsMutex_);
    threadsDone_.wait(lock, [this] { return extraThreads_ == 0; });
  }

  base::Status listen();
  base::Error serve();
  void stop() {
    stopping_ = true;
    {
      std::lock_guard lock(threadsMutex_);
      watchdogWake_.notify_all();
    }
    asio::post(io_, [this] {
      error_code ec;
      acceptor_.close(ec);
    });
    work_.reset();
    io_.stop();
  }
  uint16_t port() const { return port_; }

  // The request being handled on this thread has started or ended. Only
  // this thread writes its slot; the watchdog reads it.
  void enterHandler() {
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
  void leaveHandler() {
    Worker* w = tlsWorker;
    if (!w) return;
    w->handled.store(w->handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    w->inHandler.store(false, std::memory_order_release);
  }

  // mayRetire: false for the thread that called serve(), which runs until the end.
  void runThread(bool mayRetire) {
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

  void startThread(bool watchdog = false) {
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
  // process may run on, and the watchdog that adds more when they block.
  void startThreads() {
    for (size_t i = 1; i < baseThreads(); ++i) startThread();
    startThread(true);
  }

  // Every thread runs requests from the event loop to their end. A request
  // that blocks (a slow database, a client reading slowly) holds its thread;
  // when every thread has been inside the same request for a tick, the
  // watchdog starts another, so the others never wait behind it. Threads
  // beyond those still needed go again once the need has passed for a while.
  // Nothing is handed between threads on the way: a quick request costs no
  // more than on a single-threaded loop.
  void watch();
  void accept();

  const Handler& handler() const { return handler_; }
  const ServerOptions& options() const { return options_; }
  asio::io_context& io() { return io_; }

 private:
  std::string address_;
  Handler handler_;
  ServerOptions options_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{std::in_place, io_.get_executor()};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> retiring_{0};

  // What the watchdog knows of one thread of the event loop.
  struct Worker {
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
  static thread_local Worker* tlsWorker;
  size_t baseThreads() const;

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

// One client connection. Between requests it waits in the event loop
// without a buffer or a thread; a request runs to its end on one thread.
class Connection : public std::enable_shared_from_this<Connection>, private Transport {
 public:
  Connection(Server::Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      remote_ = ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
      remote_ += ":" + std::to_string(ep.port());
    }
  }

  ~Connection() override { dropPending(); }

  void start() { waitReadable(); }

 private:
  class ConnBody;

  // Reads the next bytes straight into the connection's buffer. Asio skips
  // re-arming the descriptor when its last read drained the socket, so
  // waiting costs no system call; the price is a small buffer held by an
  // idle connection (kIdleRead, where a request head usually fits).
  void waitReadable() {
    // Room in step with what is buffered, so a client sending a head a
    // byte at a time costs about its bytes, not a large buffer.
    const size_t old = in_.size();
    const size_t want = std::clamp(old, kIdleRead, kReadChunk);
    in_.resize(old + want);
    socket_.async_read_some(asio::buffer(in_.data() + old, want),
                            [self = shared_from_this(), old](const error_code& ec, size_t n) {
                              self->in_.resize(old + (ec ? 0 : n));
                              if (ec || n == 0) return self->closeSocket();
                              self->process();
                            });
  }

  // Answers every complete request in the buffer, then waits for more.
  void process();
  bool handleOne(Request& req, const HeadResult& head);
  void answerMalformed(int status, const std::string& reason, int minor);

  void closeSocket() {
    dropPending();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Transport: blocking writes on this thread.
  bool write(std::span<const std::string_view> pieces) override {
    if (!finishPendingHere()) return false;
    std::vector<asio::const_buffer> bufs;
    bufs.reserve(pieces.size());
    for (auto p : pieces)
      if (!p.empty()) bufs.emplace_back(p.data(), p.size());
    error_code ec;
    asio::write(socket_, bufs, ec);
    return !ec;
  }

  bool sendFile(NativeFile file, uint64_t offset, uint64_t length) override {
#ifdef __linux__
    if (!finishPendingHere()) return false;
    off_t off = static_cast<off_t>(offset);
    uint64_t left = length;
    while (true) {
      switch (sendSome(file, off, left)) {
        case Sent::done: return true;
        case Sent::failed: return false;
        case Sent::wouldBlock:
          if (!waitWritable(socket_.native_handle())) return false;
      }
    }
#else
    std::vector<char> buf(kReadChunk);
    uint64_t done = 0;
    while (done < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
#ifdef _WIN32
      OVERLAPPED ov{};
      uint64_t at = offset + done;
      ov.Offset = static_cast<DWORD>(at & 0xffffffffu);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!ReadFile(static_cast<HANDLE>(file), buf.data(), static_cast<DWORD>(want), &got, &ov) || got == 0)
        return false;
#else
      ssize_t got = ::pread(file, buf.data(), want, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
#endif
      std::string_view piece(buf.data(), static_cast<size_t>(got));
      if (!write(std::span<const std::string_view>(&piece, 1))) return false;
      done += static_cast<uint64_t>(got);
    }
    return true;
#endif
  }

#ifdef __linux__
  bool sendFileLast(NativeFile file, uint64_t offset, uint64_t length) override {
    if (!finishPendingHere()) return false;
    off_t off = static_cast<off_t>(offset);
    uint64_t left = length;
    Sent r = sendSome(file, off, left);
    if (r != Sent::wouldBlock) return r == Sent::done;
    // The client is not taking it as fast: the rest goes from the event
    // loop once the handler has returned, on a handle of our own.
    int own = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return sendFile(file, static_cast<uint64_t>(off), left);
    pending_ = {own, off, left};
    return true;
  }

  enum class Sent { done, wouldBlock, failed };
  // Sends what the socket takes now of the file from off; advances off and left.
  Sent sendSome(int file, off_t& off, uint64_t& left) {
    int fd = socket_.native_handle();
    while (left > 0) {
      ssize_t n = ::sendfile(fd, file, &off, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return Sent::failed;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::wouldBlock;
      return Sent::failed;
    }
    return Sent::done;
  }

  // The end of a file answer still to send after its handler returned.
  struct PendingFile {
    int fd = -1;
    off_t offset = 0;
    uint64_t left = 0;
  };
  PendingFile pending_;

  void dropPending() {
    if (pending_.fd >= 0) ::close(pending_.fd);
    pending_ = {};
  }
  // Anything written after a deferred end must follow it: send the end now,
  // blocking as any write does.
  bool finishPendingHere() {
    if (pending_.fd < 0) return true;
    while (true) {
      Sent r = sendSome(pending_.fd, pending_.offset, pending_.left);
      if (r == Sent::wouldBlock && waitWritable(socket_.native_handle())) continue;
      dropPending();
      return r == Sent::done;
    }
  }
  // Sends the deferred end from the event loop, then goes on with the
  // connection (or closes it when the answer asked for that).
  void sendPending(bool keep) {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), keep](const error_code& ec) {
      if (ec) return self->closeSocket();
      Sent r = self->sendSome(self->pending_.fd, self->pending_.offset, self->pending_.left);
      if (r == Sent::wouldBlock) return self->sendPending(keep);
      self->dropPending();
      if (r == Sent::failed || !keep) return self->closeSocket();
      self->process();
    });
  }
  bool hasPending() const { return pending_.fd >= 0; }
#else
  bool finishPendingHere() { return true; }
  void dropPending() {}
  void sendPending(bool) {}
  bool hasPending() const { return false; }
#endif

  Server::Impl& server_;
  tcp::socket socket_;
  std::string remote_;
  std::string in_;       // bytes received and not yet used
  size_t scanned_ = 0;   // how far the head parser has looked into in_
};

// The body of the request being handled, read on demand from what is
// already buffered and then from the socket.
class Connection::ConnBody : public Body {
 public:
  ConnBody(Connection& c, size_t start, int64_t length, bool chunked, bool expectContinue)
      : c_(c), pos_(start), remaining_(length < 0 ? 0 : static_cast<uint64_t>(length)),
        chunked_(chunked), expectContinue_(expectContinue) {}

  base::Result<size_t> read(char* buf, size_t n) override {
    if (failed_) return base::Error{error_};
    if (n == 0 || finished()) return size_t{0};
    if (expectContinue_ && !sent100_) {
      sent100_ = true;
      std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!c_.write(std::span<const std::string_view>(&cont, 1))) return fail("connection lost");
    }
    started_ = true;
    return chunked_ ? readChunked(buf, n) : readLength(buf, n);
  }

  bool finished() const { return chunked_ ? decoder_.done() : remaining_ == 0; }
  bool failed() const { return failed_; }
  bool malformed() const { return malformed_; }
  bool waitingForContinue() const { return expectContinue_ && !sent100_; }
  size_t end() const { return pos_; }  // where the next request starts in the buffer

  // Reads and drops what is left, up to limit bytes; false when more remains
  // or the body is broken (the connection must then close).
  bool drain(uint64_t limit) {
    char buf[16384];
    uint64_t dropped = 0;
    while (!finished()) {
      if (dropped > limit) return false;
      auto r = read(buf, sizeof buf);
      if (!r || *r == 0) return finished();
      dropped += *r;
    }
    return true;
  }

 private:
  base::Error fail(std::string text, bool malformed = false) {
    failed_ = true;
    malformed_ = malformed;
    error_ = std::move(text);
    return base::Error{error_};
  }

  // Appends more bytes from the socket to the connection's buffer (blocking).
  bool fill() {
    if (pos_ > 0 && pos_ == c_.in_.size()) {
      c_.in_.clear();
      pos_ = 0;
    }
    size_t old = c_.in_.size();
    c_.in_.resize(old + kReadChunk);
    error_code ec;
    size_t n = c_.socket_.read_some(asio::buffer(c_.in_.data() + old, kReadChunk), ec);
    c_.in_.resize(old + (ec ? 0 : n));
    return !ec && n > 0;
  }

  base::Result<size_t> readLength(char* buf, size_t n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
    size_t buffered = c_.in_.size() - pos_;
    if (buffered > 0) {
      size_t k = std::min(want, buffered);
      std::memcpy(buf, c_.in_.data() + pos_, k);
      pos_ += k;
      remaining_ -= k;
      return k;
    }
    // Nothing buffered: read straight into the caller's buffer, never past the body.
    error_code ec;
    size_t k = c_.socket_.read_some(asio::buffer(buf, want), ec);
    if (ec || k == 0) return fail("unexpected EOF");
    remaining_ -= k;
    return k;
  }

  base::Result<size_t> readChunked(char* buf, size_t n) {
    while (decoded_.size() == decodedPos_ && !decoder_.done()) {
      decoded_.clear();
      decodedPos_ = 0;
      if (pos_ == c_.in_.size() && !fill()) return fail("unexpected EOF");
      size_t used = decoder_.feed(std::string_view(c_.in_).substr(pos_), decoded_, 64 * 1024);
      pos_ += used;
      if (decoder_.failed()) return fail("malformed chunked encoding", true);
    }
    size_t k = std::min(n, decoded_.size() - decodedPos_);
    std::memcpy(buf, decoded_.data() + decodedPos_, k);
    decodedPos_ += k;
    return k;
  }

  Connection& c_;
  size_t pos_;
  uint64_t remaining_;
  bool chunked_;
  bool expectContinue_;
  bool sent100_ = false;
  bool started_ = false;
  bool failed_ = false;
  bool malformed_ = false;
  std::string error_;
  ChunkedDecoder decoder_;
  std::string decoded_;
  size_t decodedPos_ = 0;
};

void Connection::answerMalformed(int status, const std::string& reason, int minor) {
  RequestInfo info;
  info.versionMinor = minor;
  info.keepAlive = false;
  ResponseWriter w(*this, info);
  std::string text = std::to_string(status) + " " + std::string(statusText(status));
  if (status == 400 && !reason.empty()) text += ": " + reason;
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("Connection", "close");
  w.writeHeader(status);
  w.write(text);
  w.finish();
}

void Connection::process() {
  while (true) {
    Request req;
    HeadResult head = parseRequestHead(in_, req, &scanned_);
    if (head.kind == HeadResult::kIncomplete) {
      if (in_.empty() && in_.capacity() > 4096) std::string().swap(in_);
      return waitReadable();
    }
    if (head.kind == HeadResult::kError) {
      scanned_ = 0;
      answerMalformed(head.status, head.reason, req.versionMinor);
      return closeSocket();
    }
    // A small body (a sign-in form, say) is awaited here, where waiting
    // holds no thread: a client trickling it in cannot pin one down. The
    // head is parsed again once the rest has come. Larger and chunked
    // bodies, and a client waiting for "100 Continue", go to the handler.
    if (!head.chunked && !head.expectContinue && req.contentLength > 0 &&
        static_cast<uint64_t>(req.contentLength) <= kAwaitedBody &&
        in_.size() - head.consumed < static_cast<uint64_t>(req.contentLength)) {
      scanned_ = 0;  // the head's end must be found again from the start
      return waitReadable();
    }
    scanned_ = 0;
    bool keep = handleOne(req, head);
    if (hasPending()) return sendPending(keep);
    if (!keep) return closeSocket();
  }
}

bool Connection::handleOne(Request& req, const HeadResult& head) {
  req.remoteAddr = remote_;
  ConnBody body(*this, head.consumed, req.contentLength, head.chunked, head.expectContinue);
  req.body = &body;

  RequestInfo info;
  info.head = req.method == "HEAD";
  info.versionMajor = req.versionMajor;
  info.versionMinor = req.versionMinor;
  info.keepAlive = head.keepAlive;
  ResponseWriter w(*this, info);

  server_.enterHandler();
  try {
    server_.handler()(w, req);
  } catch (const std::exception& e) {
    base::logf("http: panic serving %s: %v", remote_, std::string(e.what()));
    if (w.reset()) plainError(w, "Internal Server Error", 500);
    w.setCloseAfter();
  } catch (...) {
    base::logf("http: panic serving %s: %v", remote_, std::string("unknown exception"));
    if (w.reset()) plainError(w, "Internal Server Error", 500);
    w.setCloseAfter();
  }

  // What the handler left of the body must go before the next request can
  // be read; a client still waiting for "100 Continue" has sent nothing.
  bool keep = true;
  if (!body.finished()) {
    if (body.waitingForContinue() || body.failed())
      keep = false;
    else
      keep = body.drain(server_.options().unreadBodyLimit);
  }
  if (body.malformed() && w.reset()) {
    w.header().set("Connection", "close");
    plainError(w, "400 Bad Request: malformed chunked encoding", 400);
  }
  if (!keep) w.setCloseAfter();
  bool finished = w.finish();
  server_.leaveHandler();
  if (!finished || w.closeAfter()) return false;

  in_.erase(0, body.end());
  return true;
}

thread_local Server::Impl::Worker* Server::Impl::tlsWorker = nullptr;

size_t Server::Impl::baseThreads() const {
  size_t n = 0;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<size_t>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n, 1, options_.maxThreads);
}

void Server::Impl::watch() {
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

base::Status Server::Impl::listen() {
  std::string host, portText;
  size_t colon = address_.rfind(':');
  if (colon == std::string::npos) return base::Error{"listen tcp " + address_ + ": missing port in address"};
  host = address_.substr(0, colon);
  portText = address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long portNumber = 0;
  try {
    portNumber = std::stoul(portText);
  } catch (...) {
    portNumber = 70000;
  }
  if (portNumber > 65535) return base::Error{"listen tcp " + address_ + ": invalid port"};

  auto failAt = [&](const char* step, const error_code& ec) {
    return base::Error{"listen tcp " + address_ + ": " + step + ": " + systemMessage(ec)};
  };
  error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    // Every interface: IPv6 with IPv4 mapped when the system has IPv6.
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(portNumber));
    acceptor_.open(tcp::v6(), ec);
    if (!ec) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    } else {
      ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(portNumber));
      acceptor_.open(tcp::v4(), ec);
    }
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return failAt("lookup", ec);
    ep = tcp::endpoint(addr, static_cast<uint16_t>(portNumber));
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return failAt("socket", ec);
#ifndef _WIN32
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acceptor_.bind(ep, ec);
  if (ec) return failAt("bind", ec);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failAt("listen", ec);
  port_ = acceptor_.local_endpoint().port();
  return base::Status::success();
}

void Server::Impl::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (!ec) {
      acceptDelay_ = std::chrono::milliseconds(0);
      std::make_shared<Connection>(*this, std::move(socket))->start();
      return accept();
    }
    if (stopping_ || ec == asio::error::operation_aborted) return;
    // Out of descriptors or memory, or a connection reset before we took it:
    // pause briefly and try again; the listener itself is still good.
    const bool temporary =
        ec.category() == boost::system::system_category() && acceptErrorIsTemporary(ec.value());
    if (!temporary) {
      fatal_ = ec;
      fatalStep_ = "accept";
      work_.reset();
      io_.stop();
      return;
    }
    acceptDelay_ = acceptDelay_.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptDelay_ * 2, std::chrono::milliseconds(1000));
    base::logf("http: Accept error: %v; retrying in %vms", systemMessage(ec),
               std::to_string(acceptDelay_.count()));
    if (!acceptTimer_) acceptTimer_ = std::make_unique<asio::steady_timer>(io_);
    acceptTimer_->expires_after(acceptDelay_);
    acceptTimer_->async_wait([this](const error_code& e) {
      if (!e) accept();
    });
  });
}

base::Error Server::Impl::serve() {
#ifndef _WIN32
  // sendfile() to a client that has gone away raises SIGPIPE (it has no
  // MSG_NOSIGNAL); the write must fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  if (!acceptor_.is_open()) {
    auto st = listen();
    if (!st) return st.error();
  }
  accept();
  startThreads();
  runThread(false);
  if (fatal_) return base::Error{fatalStep_ + " tcp " + address_ + ": " + systemMessage(fatal_)};
  return base::Error{"http: Server closed"};
}

Server::Server(std::string address, Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(handler), options)) {}
Server::~Server() = default;
base::Status Server::listen() { return impl_->listen(); }
base::Error Server::serve() { return impl_->serve(); }
uint16_t Server::port() const { return impl_->port(); }
void Server::stop() { impl_->stop(); }

}  // namespace http
