// The body of the request being handled, as the handler reads it: the
// framing (Content-Length or chunked) taken off, bytes taken from what the
// connection has buffered and then from the socket. Internal to lib/http.
#pragma once

#include <cstdint>
#include <string>

#include "lib/http/message/request.h"
#include "lib/http/message/request_parser.h"
#include "lib/http/runtime/server_core.h"

namespace http {

// The handler reads only what the event loop received before it ran: it
// never waits on its client. Reading past that finds the body cut short.
class ConnectionBody : public Body {
 public:
  // in: the connection's buffer, the body starting at start.
  // expectContinue: the client waits for a "100 Continue" that was not
  // sent (its body was not wanted), so nothing of it will come.
  ConnectionBody(std::string& in, size_t start, int64_t length, bool chunked, bool expectContinue)
      : in_(in), pos_(start), remaining_(length < 0 ? 0 : static_cast<uint64_t>(length)), chunked_(chunked),
        expectContinue_(expectContinue) {}

  base::Result<size_t> read(char* buf, size_t n) override;

  bool finished() const { return chunked_ ? decoder_.done() : remaining_ == 0; }
  bool failed() const { return failed_; }
  bool malformed() const { return malformed_; }
  bool waitingForContinue() const { return expectContinue_; }
  size_t end() const { return pos_; }  // where the next request starts in the buffer

  // Drops what is left of the body among the bytes already buffered (none
  // read from the socket); the count of body bytes dropped.
  uint64_t dropBuffered();
  // The buffer lost its first `n` bytes, all of them before this body's rest.
  void shift(size_t n) { pos_ -= n; }

 private:
  base::Error fail(std::string text, bool malformed = false);
  base::Result<size_t> readLength(char* buf, size_t n);
  base::Result<size_t> readChunked(char* buf, size_t n);

  std::string& in_;
  size_t pos_;
  uint64_t remaining_;
  bool chunked_;
  bool expectContinue_;
  bool failed_ = false;
  bool malformed_ = false;
  std::string error_;
  ChunkedDecoder decoder_;
  std::string decoded_;
  size_t decodedPos_ = 0;
};

}  // namespace http
