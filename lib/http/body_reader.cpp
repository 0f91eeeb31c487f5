/*
 * Hands a request's body to the handler from two sources: bytes already buffered behind the head,
 * then the socket. read picks the plain or the chunked path, and pos_ marks how far in_ has been
 * used, so that what follows the body stays there for the next request. A failure is remembered
 * and returned by each later read.
 */
#include "lib/http/body_reader.h"

#include "lib/http/output_queue.h"

#include <algorithm>
#include <cstring>

namespace http {

namespace {
constexpr size_t kReadChunk = 64 * 1024;

// Reads from the socket (which does not block), waiting until bytes come.
// Only for a handler that reads more of its body than was awaited for it.
size_t readWaiting(tcp::socket& socket, asio::mutable_buffer buf, error_code& ec) {
  while (true) {
    size_t n = socket.read_some(buf, ec);
    if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
    // ec still holds would_block here, so callers see a failure as well as a count of 0.
    if (!waitReady(socket, false)) return 0;
  }
}
}  // namespace

base::Result<size_t> ConnectionBody::read(char* buf, size_t n) {
  if (failed_) return base::Error{error_};
  if (n == 0 || finished()) return size_t{0};
  if (expectContinue_ && !sent100_) {
    // Set before sending, so the interim answer is tried only once.
    sent100_ = true;
    if (!sendContinue_()) return fail("connection lost");
  }
  return chunked_ ? readChunked(buf, n) : readLength(buf, n);
}

uint64_t ConnectionBody::dropBuffered() {
  if (failed_ || finished()) return 0;
  size_t buffered = in_.size() - pos_;
  if (!chunked_) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(remaining_, buffered));
    pos_ += k;
    remaining_ -= k;
    return k;
  }
  // Counts body bytes, without the chunk framing: first those decoded but not yet read, then what
  // the buffer still yields.
  uint64_t dropped = decoded_.size() - decodedPos_;
  decoded_.clear();
  decodedPos_ = 0;
  while (pos_ < in_.size() && !decoder_.done()) {
    pos_ += decoder_.feed(std::string_view(in_).substr(pos_), decoded_, 64 * 1024);
    if (decoder_.failed()) {
      fail("malformed chunked encoding", true);
      break;
    }
    dropped += decoded_.size();
    decoded_.clear();
  }
  return dropped;
}

base::Error ConnectionBody::fail(std::string text, bool malformed) {
  failed_ = true;
  malformed_ = malformed;
  error_ = std::move(text);
  return base::Error{error_};
}

bool ConnectionBody::fill() {
  // Starts the buffer over only when all of it is used; unread bytes must stay.
  if (pos_ > 0 && pos_ == in_.size()) {
    in_.clear();
    pos_ = 0;
  }
  size_t old = in_.size();
  in_.resize(old + kReadChunk);
  error_code ec;
  size_t n = readWaiting(socket_, asio::buffer(in_.data() + old, kReadChunk), ec);
  in_.resize(old + (ec ? 0 : n));
  return !ec && n > 0;
}

base::Result<size_t> ConnectionBody::readLength(char* buf, size_t n) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  size_t buffered = in_.size() - pos_;
  if (buffered > 0) {
    size_t k = std::min(want, buffered);
    std::memcpy(buf, in_.data() + pos_, k);
    pos_ += k;
    remaining_ -= k;
    return k;
  }
  // Nothing buffered: read straight into the caller's buffer, never past the body.
  error_code ec;
  size_t k = readWaiting(socket_, asio::buffer(buf, want), ec);
  if (ec || k == 0) return fail("unexpected EOF");
  remaining_ -= k;
  return k;
}

base::Result<size_t> ConnectionBody::readChunked(char* buf, size_t n) {
  // Input may hold only part of a chunk header and decode to nothing. Returning 0 then would look
  // like the end of the body, so this goes on until there is data or the last chunk is done.
  while (decoded_.size() == decodedPos_ && !decoder_.done()) {
    decoded_.clear();
    decodedPos_ = 0;
    if (pos_ == in_.size() && !fill()) return fail("unexpected EOF");
    size_t used = decoder_.feed(std::string_view(in_).substr(pos_), decoded_, 64 * 1024);
    pos_ += used;
    if (decoder_.failed()) return fail("malformed chunked encoding", true);
  }
  size_t k = std::min(n, decoded_.size() - decodedPos_);
  std::memcpy(buf, decoded_.data() + decodedPos_, k);
  decodedPos_ += k;
  return k;
}

}  // namespace http
