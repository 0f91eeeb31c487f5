// Parsing of a request head (request line and header fields) and of chunked
// bodies, as pure functions over bytes. Strict on purpose: anything two
// readers could understand differently (bare LF, obs-fold, space before ":",
// conflicting lengths, Transfer-Encoding together with Content-Length) is
// refused, so no proxy in front of us can be smuggled past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <system_error>

#include "lib/http/message/errors.h"
#include "lib/http/message/request.h"

namespace http {

// Request line and header fields together may take this many bytes.
inline constexpr size_t kMaxHeadBytes = (1u << 20) + 4096;

struct HeadResult {
  enum Kind { kIncomplete, kComplete, kError } kind = kIncomplete;
  size_t consumed = 0;    // bytes of the head, final blank line included
  std::error_code error;  // for kError: why (an http::Errc); the answer follows from it
  int status() const { return statusOf(static_cast<Errc>(error.value())); }
  std::string reason() const { return error.message(); }  // the answer's body
  bool chunked = false;   // body framed by chunks
  bool expectContinue = false;
  bool keepAlive = true;  // what the client asked for
};

// Looks for a complete head at the start of buf. A head longer than
// kMaxHeadBytes is an error 431 even before its end has arrived. scanned,
// when given, remembers how far earlier calls on the same growing buffer
// looked (start it at 0 for each new request).
HeadResult parseRequestHead(std::string_view buf, Request& out, size_t* scanned = nullptr);

// Incremental decoder of a chunked body. feed() consumes bytes and appends
// the payload to out; it stops at the end of the body (trailers included).
class ChunkedDecoder {
 public:
  enum State { kSize, kSizeLF, kExt, kData, kDataCR, kDataLF, kTrailer, kTrailerLF, kDone, kError };
  // Returns the number of input bytes consumed (all of them unless done or error).
  size_t feed(std::string_view in, std::string& out, size_t maxOut);
  bool done() const { return state_ == kDone; }
  bool failed() const { return state_ == kError; }

 private:
  State state_ = kSize;
  uint64_t remaining_ = 0;
  int sizeDigits_ = 0;
  size_t trailerBytes_ = 0;
  size_t lineBytes_ = 0;
};

}  // namespace http
