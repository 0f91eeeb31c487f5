// One HTTP request as a handler sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/http/message/headers.h"

namespace http {

// The request body, read on demand. The server decodes the framing
// (Content-Length or chunked); a handler just reads until 0.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to n bytes into buf; 0 means the body has ended.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
};

// A body held in memory, for requests built by tests or by code.
class StringBody : public Body {
 public:
  explicit StringBody(std::string data = {}) : data_(std::move(data)) {}
  base::Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Values that live as long as one request and are shared by every handler
// step that sees it (for example the session read from the cookie).
struct RequestContext {
  std::map<std::string, std::shared_ptr<void>, std::less<>> values;
};

struct Request {
  std::string method;     // as sent, case-sensitive ("GET", "POST", ...)
  std::string target;     // the request target exactly as sent
  std::string path;       // percent-decoded path
  std::string rawPath;    // the encoded path when it differs from escapePath(path); else empty
  std::string rawQuery;   // query string without "?", still encoded
  int versionMajor = 1;
  int versionMinor = 1;
  Headers header;
  std::string host;        // Host header, or the authority of an absolute-form target
  std::string remoteAddr;  // "ip:port" of the client
  int64_t contentLength = 0;  // -1 when the length is unknown (chunked)
  Body* body = nullptr;       // never null for requests from the server
  // Whether the client has gone by now (closed its side, or vanished): a
  // handler about to start work whose answer nobody would read (a query)
  // asks first. A system call each time. Empty for requests built by tests
  // or code.
  std::function<bool()> clientLeft;
  std::shared_ptr<RequestContext> context = std::make_shared<RequestContext>();

  bool protoAtLeast(int major, int minor) const {
    return versionMajor > major || (versionMajor == major && versionMinor >= minor);
  }
  // The path in its encoded form: rawPath when set, else the default escaping of path.
  std::string escapedPath() const;
};

// Reads the whole body, at most limit bytes. When the body is longer, the
// result holds the first limit + 1 bytes so that the caller can tell.
base::Result<std::string> readBody(Body& body, size_t limit);

}  // namespace http
