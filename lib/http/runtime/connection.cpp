#include "lib/http/runtime/connection.h"

#include <algorithm>
#include <utility>

#include "lib/base/log.h"
#include "lib/http/answers/answers.h"
#include "lib/fs/fs.h"
#include "lib/http/runtime/idle_stop.h"
#include "lib/http/runtime/peer_left.h"
#include "lib/http/runtime/write_wait.h"

namespace http {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kIdleRead = 1024;   // read size when little is buffered
constexpr size_t kDrainRead = 16 * 1024;
}  // namespace

Connection::Connection(ServerCore& server, tcp::socket socket)
    : server_(server), socket_(std::move(socket)), out_(&server.spillRoom()) {
  server_.connectionOpened();
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Writes take what the socket takes now; the rest waits in out_.
  socket_.non_blocking(true, ec);
  watchLiveness(socket_);
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ = ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
    remote_ += ":" + std::to_string(ep.port());
  }
}

Connection::~Connection() {
  if (readyCell_.added) server_.readyWatch().forget(readyCell_, static_cast<int>(socket_.native_handle()));
  if (idle_) server_.unmarkIdle(*idle_, idleNode_, !servedAny_);
  if (writing_) server_.unmarkWriting(*writing_, writingNode_);
  if (heldSlot_) server_.held().remove(*heldSlot_, heldNode_);
  leaveLane();
  out_.clear();
  std::string().swap(in_);
  account();
  server_.connectionClosed();
}

void Connection::leaveLane() {
  if (!lane_) return;
  std::exchange(lane_, nullptr)->leave();
}

void Connection::account() {
  const size_t now = holding();
  if (now > charged_)
    server_.budget().take(now - charged_);
  else if (now < charged_)
    server_.budget().give(charged_ - now);
  charged_ = now;
}

void Connection::shutdownIdle() {
  // Only the system calls: the connection's own thread sees its read or
  // write end and closes it the usual way.
  endSocketWaits(socket_.native_handle());
}

void Connection::shutdownIfPeerLeft() {
  if (peerLeft(socket_)) shutdownIdle();  // the wait below sees it and closes
}

void Connection::endWaitIfQuiet() {
  if (nothingWaiting(socket_)) endWaitingRead(socket_);
}

bool Connection::endIfDraining() {
  if (!server_.closingIdle() || !nothingWaiting(socket_)) return false;
  server_.unmarkIdle(*idle_, idleNode_, !servedAny_);
  idle_.reset();
  closeSocket();
  return true;
}

void Connection::waitReadable() {
  const bool draining = body_.has_value();
  const size_t old = in_.size();
  const size_t want = draining ? kDrainRead : std::clamp(old, kIdleRead, kReadChunk);
  if (old + want > in_.capacity()) {
    // Strings grow to at least twice their room: count what it will be.
    const size_t more = std::max(old + want, 2 * in_.capacity()) - in_.capacity();
    if (!server_.budget().tryTake(more, charged_)) {
      // Short of memory and holding much: wait, without reading, until
      // others give some back. A connection that holds little was refused
      // only because slow clients took the reserve: the one among them
      // that holds the most goes.
      if (charged_ + more <= kSmallHolding) server_.budget().shedLargest();
      auto self = shared_from_this();
      server_.budget().waitForRoom(
          more, charged_,
          [self](bool room) {
            asio::post(self->server_.io(), [self, room] { room ? self->waitReadable() : self->closeSocket(); });
          },
          [self] { return peerLeft(self->socket_); }, !draining && !pending_);
      return;
    }
    charged_ += more;
    in_.reserve(old + want);
  }
  in_.resize(old + want);
  account();
  if (old == 0 && !draining) {
    // Waiting for a request: the next of a keep-alive connection, or a new
    // connection's first (on a list of their own).
    if (idleNode_.empty()) idleNode_.push_back(weak_from_this());
    idle_ = server_.markIdle(idleNode_, !servedAny_);
    if (endIfDraining()) return;
    // Asio's read tries the socket before it waits, and right after an
    // answer the client cannot have sent again: while many clients are
    // busy, connections wait in the server's readiness set instead and are read once their
    // client has sent (ready_watch.h). (Waiting with async_wait saves
    // nothing: Asio re-arms the socket in epoll for every such wait;
    // bench/PROFILE.md, "Tried and dropped".) Only after a read that took
    // less than it asked for, which left the socket empty then: bytes that
    // came after it are reported by the set, but bytes left behind by a
    // full read would be reported by nothing.
    if (servedAny_ && lastReadShort_ && server_.readyWatch().park(shared_from_this(), readyCell_,
                                                    static_cast<int>(socket_.native_handle()),
                                                    server_.options().readinessFrom))
      return;
  }
  startRead(old, want, draining);
}

void Connection::resumeRead() { startRead(0, in_.size(), false); }

void Connection::startRead(size_t old, size_t want, bool draining) {
  auto done = [self = shared_from_this(), old, want, draining](const error_code& ec, size_t n) {
    if (self->idle_) {
      self->server_.unmarkIdle(*self->idle_, self->idleNode_, !self->servedAny_);
      self->idle_.reset();
    }
    self->in_.resize(old + (ec ? 0 : n));
    if (ec || n == 0) return self->closeSocket();
    self->lastReadShort_ = n < want;
    if (!draining) return self->process();
    if (self->dropRestOfBody() && self->finishAndFlush()) self->process();
  };
  socket_.async_read_some(asio::buffer(in_.data() + old, want), std::move(done));
}

void Connection::closeSocket() {
  if (readyCell_.added) server_.readyWatch().forget(readyCell_, static_cast<int>(socket_.native_handle()));
  out_.clear();
  body_.reset();
  writer_.reset();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  leaveLane();
  std::string().swap(in_);
  account();
}

// Where an answer's bytes wait for a client that does not take them at
// once, in this order: memory, within the server's budget; the
// connection's one temporary file, within the server's spill room; else
// nowhere, and the answer is cut short (the write fails, the handler stops
// and the connection closes once it returns, so the client sees an answer
// shorter than its framing promised). A handler's thread never waits for a
// client: a synchronous handler cannot be paused without holding its
// thread, so the answer is ended instead.
bool Connection::write(std::span<const std::string_view> pieces) {
  if (broken_) return false;
  size_t total = 0;
  for (auto p : pieces) total += p.size();
  size_t skip = 0;
  if (!out_.empty() && out_.sendSome(socket_) == Sent::kFailed) broken_ = true;
  if (!broken_ && out_.empty()) {
    error_code ec;
    skip = writeSome(socket_, pieces, 0, ec);
    if (ec) broken_ = true;
  }
  if (broken_) return false;
  if (skip == total) return true;
  const size_t cost = total - skip + OutputQueue::kPieceCost;
  if (!out_.spilling() && server_.budget().tryTake(cost, charged_)) {
    charged_ += cost;
    out_.addBytes(pieces, skip);
    account();
    return true;
  }
  const bool ok = out_.spillBytes(pieces, skip);
  broken_ = !ok;
  account();
  return ok;
}

bool Connection::sendFile(NativeFile file, uint64_t offset, uint64_t length) {
  if (broken_) return false;
  // A part of a file waits as a handle of our own and its place in the
  // queue. The file goes out from the event loop once the handler has
  // returned (flush), not from inside the handler: a large file would keep
  // the handler in system calls for milliseconds, long enough for the
  // thread to count as held up and another to be started beside it.
  // While the answer already goes to the temporary file, small parts are
  // copied there too (the many parts of a multipart answer then stay one
  // piece); so is any part that finds no memory for its place or no handle.
  constexpr uint64_t kCopiedWhileSpilling = 64 * 1024;
  if (!(out_.spilling() && length <= kCopiedWhileSpilling) &&
      server_.budget().tryTake(OutputQueue::kPieceCost, charged_)) {
    charged_ += OutputQueue::kPieceCost;
    const bool added = out_.addFile(file, offset, length);
    account();
    if (added) return true;
  }
  const bool ok = out_.spillFile(file, offset, length);
  broken_ = !ok;
  account();
  return ok;
}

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

bool Connection::takeHead() {
  Request req;
  HeadResult head = parseRequestHead(in_, req, &scanned_);
  if (head.kind == HeadResult::kIncomplete) {
    if (in_.empty() && in_.capacity() > 4096) std::string().swap(in_);
    waitReadable();
    return false;
  }
  scanned_ = 0;
  if (head.kind == HeadResult::kError) {
    answerMalformed(head.status(), head.reason(), req.versionMinor);
    keep_ = false;
    flush();
    return false;
  }
  const ServerOptions& options = server_.options();
  const bool hasBody = head.chunked || req.contentLength > 0;
  bodyWanted_ = !hasBody ? 0 : options.bodyLimit ? options.bodyLimit(req) : options.awaitedBodyLimit;
  continueSent_ = false;
  if (head.expectContinue) {
    // The client sends its body once told to; it is told now, while the
    // request waits for its body and its turn in the event loop, when its
    // handler will read the body. A body longer than that is never asked
    // for: nothing of it comes, and the connection closes after the answer.
    if (bodyWanted_ > 0 && (head.chunked || static_cast<uint64_t>(req.contentLength) <= bodyWanted_)) {
      std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      out_.newAnswer();
      continueSent_ = write(std::span<const std::string_view>(&cont, 1));
    } else {
      bodyWanted_ = 0;
    }
  }
  bodyScan_ = ChunkedDecoder{};
  bodyScanned_ = head.consumed;
  bodyDecoded_ = 0;
  bodyReserved_ = false;
  pending_.emplace(std::move(req));
  pendingHead_ = std::move(head);
  return true;
}

bool Connection::bodyAwaited() {
  const Request& req = *pending_;
  const HeadResult& head = pendingHead_;
  if (bodyWanted_ == 0) return true;
  const uint64_t raw = in_.size() - head.consumed;
  if (!head.chunked) return raw >= std::min<uint64_t>(static_cast<uint64_t>(req.contentLength), bodyWanted_);
  if (raw >= bodyRaw_) return true;
  // Chunked: the framing is followed over what came since the last look,
  // never again over what it has seen.
  std::string scratch;
  while (bodyScanned_ < in_.size() && !bodyScan_.done() && !bodyScan_.failed() && bodyDecoded_ < bodyWanted_) {
    bodyScanned_ += bodyScan_.feed(std::string_view(in_).substr(bodyScanned_), scratch, kReadChunk);
    bodyDecoded_ += scratch.size();
    scratch.clear();
  }
  return bodyScan_.done() || bodyScan_.failed() || bodyDecoded_ >= bodyWanted_;
}

bool Connection::reserveBody() {
  if (bodyReserved_ || bodyWanted_ == 0) return true;
  // The whole body's room and what the handler makes of it are taken at
  // once, before a byte of the body is read: requests granted their share
  // can always finish, however many large bodies come together, and the
  // others wait for theirs without reading. (Taking room as bytes come
  // would let every large body stop halfway, each waiting for the others.)
  const HeadResult& head = pendingHead_;
  const uint64_t length = head.chunked ? bodyWanted_ : std::min<uint64_t>(pending_->contentLength, bodyWanted_);
  // A chunked body's framing comes on top of its content; beyond twice the
  // content it is not awaited further.
  const uint64_t raw = head.chunked ? 2 * length : length;
  // Room for the reads that bring it: each asks for as much as is held,
  // from kIdleRead up to kReadChunk (waitReadable), so a small form needs
  // little more than itself and still fits a new visitor's reserve.
  const size_t held = head.consumed + static_cast<size_t>(raw);
  const size_t room = held + std::clamp(held, kIdleRead, kReadChunk);
  const size_t grow = room > in_.capacity() ? room - in_.capacity() : 0;
  // Never more than a quarter of the limit in all, or a body near it would
  // wait for room that never comes.
  const size_t most = server_.budget().limit() / 4;
  const size_t work = std::min(static_cast<size_t>(length) * server_.options().bodyWorkFactor,
                               most > grow ? most - grow : 0);
  if (!server_.budget().tryTake(grow + work, charged_)) {
    if (charged_ + grow + work <= kSmallHolding) server_.budget().shedLargest();
    auto self = shared_from_this();
    server_.budget().waitForRoom(
        grow + work, charged_,
        [self](bool room) {
          asio::post(self->server_.io(), [self, room] { room ? self->process() : self->closeSocket(); });
        },
        [self] { return peerLeft(self->socket_); });
    return false;
  }
  charged_ += grow + work;
  in_.reserve(room);
  bodyWork_ = work;
  bodyRaw_ = raw;
  bodyReserved_ = true;
  account();
  return true;
}

void Connection::process() {
  while (true) {
    if (broken_) return closeSocket();
    if (!pending_ && !takeHead()) return;
    // Memory for the body and for what the handler makes of it, before the
    // body is read and before the request takes a place in its lane, which
    // waiting for memory must not hold.
    if (!reserveBody()) return;
    // The body is awaited here, where waiting holds no thread: a client
    // trickling it in cannot pin one down.
    if (!bodyAwaited()) return waitReadable();
    // A request the options hold back waits first, before it takes a
    // place in its lane (request_hold.h).
    if (holdIfAsked()) return;
    // Requests that may hold their thread long go only while their lane
    // has a place; otherwise this one waits its turn, without a thread.
    const auto& laneOf = server_.options().lane;
    if (!lane_ && laneOf) {
      if (const Lane* lane = laneOf(*pending_)) {
        BlockingGate* gate = &server_.gate(*lane);
        auto self = shared_from_this();
        if (!gate->enter(
                [self, gate](bool place) {
                  asio::post(self->server_.io(), [self, gate, place] {
                    if (!place) return self->closeSocket();
                    self->lane_ = gate;
                    self->process();
                  });
                },
                [self] { return peerLeft(self->socket_); }))
          return;
        lane_ = gate;
      }
    }
    Request req = std::move(*pending_);
    pending_.reset();
    if (!handle(req, pendingHead_)) return;
  }
}

bool Connection::handle(Request& req, const HeadResult& head) {
  servedAny_ = true;
  holdAsked_ = false;
  req.remoteAddr = remote_;
  req.clientLeft = [this] { return peerLeft(socket_); };
  body_.emplace(in_, head.consumed, req.contentLength, head.chunked, head.expectContinue && !continueSent_);
  req.body = &*body_;

  RequestInfo info;
  info.head = req.method == "HEAD";
  info.versionMajor = req.versionMajor;
  info.versionMinor = req.versionMinor;
  // Once the server stops, every answer closes its connection.
  info.keepAlive = head.keepAlive && !server_.drainBegun();
  Transport& transport = *this;
  writer_.emplace(transport, info);
  ResponseWriter& w = *writer_;
  out_.newAnswer();
  keep_ = true;
  dropped_ = 0;

  server_.enterHandler(lane_ != nullptr);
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
  server_.leaveHandler();
  leaveLane();
  bodyWork_ = 0;  // given back by the next account()
  bodyReserved_ = false;

  // What the handler left of the body must go before the next request can
  // be read; a client still waiting for "100 Continue" has sent nothing.
  if (!body_->finished()) {
    if (body_->waitingForContinue() || body_->failed())
      keep_ = false;
    else if (!dropRestOfBody())
      return false;
  }
  return finishAndFlush();
}

bool Connection::dropRestOfBody() {
  dropped_ += body_->dropBuffered();
  if (body_->failed() || dropped_ > server_.options().unreadBodyLimit) keep_ = false;
  if (body_->finished() || !keep_) return true;
  // Everything buffered belongs to the body: make room and read on.
  const size_t end = body_->end();
  in_.erase(0, end);
  body_->shift(end);
  waitReadable();
  return false;
}

bool Connection::finishAndFlush() {
  ResponseWriter& w = *writer_;
  if (body_->malformed() && w.reset()) {
    w.header().set("Connection", "close");
    plainError(w, "400 Bad Request: malformed chunked encoding", 400);
  }
  if (!keep_ || server_.drainBegun()) w.setCloseAfter();
  if (!w.finish() || w.closeAfter()) keep_ = false;
  if (keep_) in_.erase(0, body_->end());
  writer_.reset();
  body_.reset();
  return flush();
}

bool Connection::flush() {
  Sent r = broken_ ? Sent::kFailed : out_.sendSome(socket_);
  account();
  if (r == Sent::kFailed) {
    closeSocket();
    return false;
  }
  if (r == Sent::kWouldBlock) {
    // The client is not taking the answer as fast: the rest goes from the
    // event loop when it is ready for more (write_wait.h), and the watchdog
    // looks out for a client that vanished meanwhile.
    if (writingNode_.empty() && !writing_) writingNode_.push_back(weak_from_this());
    writing_ = server_.markWriting(writingNode_);
    awaitWritable(socket_, out_, [self = shared_from_this()](const error_code& ec) {
      self->server_.unmarkWriting(*self->writing_, self->writingNode_);
      self->writing_.reset();
      if (ec) return self->closeSocket();
      if (self->flush()) self->process();
    });
    return false;
  }
  if (!keep_) {
    closeSocket();
    return false;
  }
  return true;
}

}  // namespace http
