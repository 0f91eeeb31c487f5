// Test support: run a handler against a request built from raw bytes and
// look at the exact answer, without a socket.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/http/handler.h"
#include "lib/http/message/request_parser.h"

namespace http::testing {

// Collects every byte of an answer, file bytes included.
class MemoryTransport : public Transport {
 public:
  bool write(std::span<const std::string_view> pieces) override;
  bool sendFile(NativeFile file, uint64_t offset, uint64_t length) override;
  std::string bytes;
  int sendFileCalls = 0;  // file parts sent as such (not copied by the writer)
};

struct Answer {
  std::string raw;         // every byte as sent
  std::string statusLine;  // "HTTP/1.1 200 OK"
  int status = 0;
  Headers headers;
  std::string body;        // chunked framing removed
  bool closeAfter = false; // the server would close the connection
};

// Splits raw answer bytes into status, headers and body.
Answer parseAnswer(const std::string& raw);

// A request as the server would build it from "GET /x HTTP/1.1\r\nHost: h\r\n\r\n" + body.
struct TestRequest {
  Request request;
  std::unique_ptr<StringBody> body;
};
TestRequest makeRequest(std::string_view head, std::string body = {});
// Shorthand: method and target, HTTP/1.1, Host "example", extra header lines ("Name: value\r\n").
TestRequest makeRequest(std::string_view method, std::string_view target, std::string_view extraHeaders,
                        std::string body = {});

// Runs the handler and finishes the answer as the server does.
Answer serve(const Handler& handler, Request& request);

}  // namespace http::testing
