#include "lib/http/connection.h"

#include <algorithm>
#include <vector>

#include "lib/base/log.h"
#include "lib/http/answers.h"
#include "lib/http/body_reader.h"

namespace http {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kIdleRead = 1024;            // read size when little is buffered
constexpr uint64_t kAwaitedBody = 64 * 1024;  // bodies up to this size are read before the handler runs
}  // namespace

Connection::Connection(ServerCore& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ = ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
    remote_ += ":" + std::to_string(ep.port());
  }
}

void Connection::waitReadable() {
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

void Connection::closeSocket() {
  pending_.drop();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

bool Connection::write(std::span<const std::string_view> pieces) {
  // Anything written after a deferred end must follow it.
  if (!pending_.finishBlocking(socket_)) return false;
  std::vector<asio::const_buffer> bufs;
  bufs.reserve(pieces.size());
  for (auto p : pieces)
    if (!p.empty()) bufs.emplace_back(p.data(), p.size());
  error_code ec;
  asio::write(socket_, bufs, ec);
  return !ec;
}

bool Connection::sendFile(NativeFile file, uint64_t offset, uint64_t length) {
  if (!pending_.finishBlocking(socket_)) return false;
  return sendFileBlocking(socket_, file, offset, length);
}

bool Connection::sendFileLast(NativeFile file, uint64_t offset, uint64_t length) {
  if (!pending_.finishBlocking(socket_)) return false;
  return pending_.start(socket_, file, offset, length) != Sent::failed;
}

void Connection::sendPending(bool keep) {
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), keep](const error_code& ec) {
    if (ec) return self->closeSocket();
    Sent r = self->pending_.resume(self->socket_);
    if (r == Sent::wouldBlock) return self->sendPending(keep);
    if (r == Sent::failed || !keep) return self->closeSocket();
    self->process();
  });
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
    if (pending_.pending()) return sendPending(keep);
    if (!keep) return closeSocket();
  }
}

bool Connection::handleOne(Request& req, const HeadResult& head) {
  req.remoteAddr = remote_;
  ConnectionBody body(socket_, in_, head.consumed, req.contentLength, head.chunked, head.expectContinue, [this] {
    std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    return write(std::span<const std::string_view>(&cont, 1));
  });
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

}  // namespace http
