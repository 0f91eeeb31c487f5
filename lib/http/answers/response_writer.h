// The answer to one request. This is the one place where the framing of an
// answer is decided:
//   - every answer carries Date;
//   - a body that is complete and fits in 2048 bytes gets Content-Length
//     (a body-less answer "Content-Length: 0"); a longer one is sent chunked
//     on HTTP/1.1 and delimited by closing the connection on HTTP/1.0;
//   - a Content-Length set by the handler is honoured;
//   - with no Content-Type set, the type is sniffed from the first 512 bytes;
//   - HEAD answers carry the headers only.
// Handlers set headers, optionally call writeHeader, then write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fs/native_file.h"
#include "lib/http/message/headers.h"

namespace http {

using fs::NativeFile;

// Where the bytes of an answer go: the client's connection, or a buffer in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every piece in order; false when the peer is gone.
  virtual bool write(std::span<const std::string_view> pieces) = 0;
  // Writes length bytes of the file from offset (zero-copy where the system
  // allows it); false when the peer is gone or the file cannot be read.
  virtual bool sendFile(NativeFile file, uint64_t offset, uint64_t length) = 0;
};

// What the writer needs to know of the request it answers.
struct RequestInfo {
  bool head = false;           // HEAD: headers only
  int versionMajor = 1;
  int versionMinor = 1;
  bool keepAlive = true;       // the client allows the connection to stay open
};

class ResponseWriter {
 public:
  ResponseWriter(Transport& transport, RequestInfo info);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  Headers& header() { return header_; }

  // Sets the status; only the first call counts. Headers changed afterwards
  // still count until the first byte goes out.
  void writeHeader(int status);

  // Writes body bytes (status 200 unless set). False when the client is gone
  // or the status allows no body; the handler may stop then.
  bool write(std::string_view data);
  // The same, for bytes the caller hands over: a body that would only wait
  // in the writer's buffer is kept as it is instead of being copied there.
  bool writeOwned(std::string&& data);

  // Sends part of an open file as body bytes. Needs a Content-Length set by
  // the handler to go zero-copy; otherwise the bytes are copied.
  bool sendFile(NativeFile file, uint64_t offset, uint64_t length);

  // Ends the answer: sends the headers if not yet sent, the buffered body and
  // the last chunk. Called by the server after the handler returns. False when
  // the answer could not be completed (the connection must close).
  bool finish();

  int status() const { return status_ == 0 ? 200 : status_; }
  bool statusSet() const { return status_ != 0; }
  bool headersSent() const { return committed_; }
  uint64_t bodyBytes() const { return written_; }
  // The connection must close after this answer.
  bool closeAfter() const { return close_; }
  void setCloseAfter() { close_ = true; }
  bool failed() const { return broken_; }

  // Forgets everything set so far, when nothing has been sent yet (used to
  // turn a handler's crash into a 500). False when it is too late.
  bool reset();

  static constexpr size_t kBufferLimit = 2048;
  // Once the headers are decided, body bytes still gather up to this much
  // before they go out.
  static constexpr size_t kFlushLimit = 16 * 1024;
  // Bytes that decide a sniffed Content-Type.
  static constexpr size_t kSniffLength = 512;

 private:
  // Decides and queues the header block; pending is body data about to
  // follow what is buffered (it counts for the sniffed type).
  bool commit(bool complete, std::string_view pending = {});
  bool queue(std::string_view data);
  // Sends what is buffered (header block and body bytes) and extra; last
  // adds the final empty chunk of a chunked answer.
  bool sendBuffered(std::string_view extra, bool last = false);
  bool bodyAllowed() const;

  Transport& transport_;
  RequestInfo info_;
  Headers header_;
  int status_ = 0;
  bool committed_ = false;
  bool chunked_ = false;
  bool finished_ = false;
  bool broken_ = false;
  bool close_ = false;
  bool closeDelimited_ = false;
  int64_t declaredLength_ = -1;  // Content-Length as sent, when one was
  uint64_t written_ = 0;         // body bytes the handler produced
  uint64_t sentBody_ = 0;        // body bytes that went to the transport
  size_t headBytes_ = 0;         // leading bytes of buffer_ that are the header block
  std::string buffer_;
  std::string held_;             // body bytes taken over from the handler; they follow buffer_'s
};

// Standard reason phrase of a status code ("See Other" for 303), or "".
std::string_view statusText(int status);

}  // namespace http
