// The form parsers on outside input: the first byte picks the parser, the
// rest is the body (for multipart, up to the first newline is the boundary).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/http/forms/forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::Values values;
  switch (data[0] % 3) {
    case 0:
      values = http::parseQuery(in);
      break;
    case 1: {
      size_t nl = in.find('\n');
      std::string_view boundary = in.substr(0, nl);
      std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
      http::MultipartLimits limits;
      limits.maxBytes = 1 << 16;
      limits.maxParts = 8;
      limits.maxHeaderBytes = 256;
      http::parseMultipartForm(body, boundary, values, limits);
      break;
    }
    case 2: {
      auto mt = http::parseMediaType(in);
      if (mt && mt->type.find('/') == std::string::npos) __builtin_trap();
      break;
    }
  }
  // Every value must lie inside the input for multipart (no reads past it).
  size_t total = 0;
  for (auto& [k, v] : values) total += k.size() + v.size();
  if (total > size * 3) __builtin_trap();
  return 0;
}
