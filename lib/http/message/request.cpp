/*
 * Reads request bodies, from memory or through any Body, and gives the encoded path.
 */
#include "lib/http/message/request.h"

#include <algorithm>
#include <cstring>

#include "lib/http/message/url.h"

namespace http {

base::Result<size_t> StringBody::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::string Request::escapedPath() const { return rawPath.empty() ? escapePath(path) : rawPath; }

base::Result<std::string> readBody(Body& body, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() <= limit) {
    auto n = body.read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) break;
    // Keeps one byte past the limit as the sign of excess: limit 10 with 16 bytes read keeps 11,
    // which also ends the loop.
    size_t keep = std::min(*n, limit + 1 - out.size());
    out.append(buf, keep);
  }
  return out;
}

}  // namespace http
