/*
 * Serves a request body from the bytes already received in in_, without waiting for more. Reading
 * and dropping advance the same pos_, so either can go on where the other stopped. Chunked bodies
 * pass through decoded_, which holds what is decoded but not yet handed out. The first failure is
 * kept and repeated by later reads.
 */
#include "lib/http/runtime/body_reader.h"

#include <algorithm>
#include <cstring>

namespace http {

namespace {
// What a handler reading past the received body is told.
constexpr std::string_view kCutShort = "request body cut short: only what came before the handler ran is read";
}  // namespace

base::Result<size_t> ConnectionBody::read(char* buf, size_t n) {
  if (failed_) return base::Error{error_};
  if (n == 0 || finished()) return size_t{0};
  if (expectContinue_) return fail(std::string(kCutShort));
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
  // Starts with what was decoded but not read: 10 bytes with decodedPos_ at 4 count as 6. The
  // result counts body bytes, not chunk framing.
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

base::Result<size_t> ConnectionBody::readLength(char* buf, size_t n) {
  // With n 4096, remaining_ 100 and 30 bytes buffered, this returns 30 and leaves 70 owed; another
  // read with nothing more buffered fails.
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  size_t buffered = in_.size() - pos_;
  if (buffered > 0) {
    size_t k = std::min(want, buffered);
    std::memcpy(buf, in_.data() + pos_, k);
    pos_ += k;
    remaining_ -= k;
    return k;
  }
  return fail(std::string(kCutShort));
}

base::Result<size_t> ConnectionBody::readChunked(char* buf, size_t n) {
  // Loops because a feed may take only framing and yield no data, and returning 0 then would look
  // like the end of the body.
  while (decoded_.size() == decodedPos_ && !decoder_.done()) {
    decoded_.clear();
    decodedPos_ = 0;
    if (pos_ == in_.size()) return fail(std::string(kCutShort));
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
