// Small pieces shared by the auth tests: an answer captured in memory and a
// request with cookies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace auth::testing {

class CaptureTransport : public http::Transport {
 public:
  bool write(std::span<const std::string_view> pieces) override {
    for (auto p : pieces) bytes += p;
    return true;
  }
  bool sendFile(http::NativeFile, uint64_t, uint64_t) override { return false; }
  std::string bytes;
};

// A response writer together with the bytes it sent.
struct Answer {
  CaptureTransport transport;
  http::ResponseWriter writer;
  explicit Answer(bool head = false) : writer(transport, http::RequestInfo{.head = head}) {}
  // The body bytes after finish(), without the header block.
  std::string body() {
    writer.finish();
    auto end = transport.bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : transport.bytes.substr(end + 4);
  }
};

}  // namespace auth::testing
