// Request parsing and routing on arbitrary bytes: the head parser, the
// chunked decoder and the router must never crash, and a parsed request must
// reach exactly one handler (or a redirect) with a path that stays rooted.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/static_routes.h"
#include "lib/http/answers/router.h"
#include "lib/http/message/request_parser.h"
#include "lib/http/testing.h"

namespace {

const http::Router& router() {
  static const http::Router r = [] {
    http::Router r;
    for (const char* p : {files::kAssetsPrefix, files::kImagesPrefix, "/api/branches", "/login", "/logout", "/"})
      r.handle(p, [p](http::ResponseWriter& w, http::Request& req) {
        if (req.path.empty() || req.path[0] != '/') std::abort();
        w.write(p);
      });
    return r;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  http::Request req;
  size_t scanned = 0;
  // Feed in two steps to exercise the incremental scan.
  http::parseRequestHead(std::string_view(bytes).substr(0, size / 2), req, &scanned);
  http::Request full;
  http::HeadResult head = http::parseRequestHead(bytes, full, &scanned);
  if (head.kind == http::HeadResult::kComplete) {
    if (head.consumed > bytes.size()) std::abort();
    std::string rest = bytes.substr(head.consumed);
    if (head.chunked) {
      http::ChunkedDecoder d;
      std::string out;
      size_t used = d.feed(rest, out, 1 << 20);
      if (used > rest.size()) std::abort();
    }
    http::StringBody body(rest);
    full.body = &body;
    http::testing::MemoryTransport t;
    http::ResponseWriter w(t, {});
    router().serve(w, full);
    w.finish();
    if (t.bytes.rfind("HTTP/1.", 0) != 0) std::abort();
  }
  return 0;
}
