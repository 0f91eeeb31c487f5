/*
 * Turns an error number into the status and text of a refusal through one table indexed by the
 * code. Both the category's message and statusOf go through find, so a number with no row gets a
 * fallback instead of a read outside the table. A compile-time check guards the row order that
 * this indexing relies on.
 */
#include "lib/http/message/errors.h"

#include <iterator>
#include <string>

namespace http {

namespace {

struct Refusal {
  Errc code;
  int status;
  const char* text;
};

// In the order of Errc.
constexpr Refusal kRefusals[] = {
    {Errc::kMalformedLineEnding, 400, "malformed line ending"},
    {Errc::kHeadTooLarge, 431, "Request Header Fields Too Large"},
    {Errc::kMalformedRequestLine, 400, "malformed request line"},
    {Errc::kMalformedVersion, 400, "malformed HTTP version"},
    {Errc::kUnsupportedVersion, 505, "unsupported protocol version"},
    {Errc::kObsoleteLineFolding, 400, "obsolete line folding"},
    {Errc::kMalformedHeaderLine, 400, "malformed header line"},
    {Errc::kInvalidHeaderName, 400, "invalid header name"},
    {Errc::kInvalidHeaderValue, 400, "invalid header value"},
    {Errc::kMalformedTarget, 400, "malformed request target"},
    {Errc::kInvalidUrlEscape, 400, "invalid URL escape"},
    {Errc::kTooManyHosts, 400, "too many Host headers"},
    {Errc::kMissingHost, 400, "missing required Host header"},
    {Errc::kMalformedHost, 400, "malformed Host header"},
    {Errc::kLengthWithTransferEncoding, 400, "both Transfer-Encoding and Content-Length"},
    {Errc::kTransferEncodingOnHttp10, 400, "Transfer-Encoding on HTTP/1.0"},
    {Errc::kTooManyTransferEncodings, 400, "too many Transfer-Encoding headers"},
    {Errc::kChunkedNotFinal, 400, "chunked is not the final transfer coding"},
    {Errc::kUnsupportedTransferEncoding, 501, "unsupported transfer encoding"},
    {Errc::kBadContentLength, 400, "bad Content-Length"},
    {Errc::kExpectationFailed, 417, "Expectation Failed"},
};

// Row i has to hold code i + 1, because the codes start at 1 and 0 means success. Two swapped rows
// make this false and stop the build.
constexpr bool inOrder() {
  for (size_t i = 0; i < std::size(kRefusals); ++i)
    if (static_cast<size_t>(kRefusals[i].code) != i + 1) return false;
  return true;
}
static_assert(inOrder(), "kRefusals must list every Errc in order");

// An error_code can carry any int, so the range is checked before the subtraction: 0 and negatives
// give null, 2 gives the second row (431).
const Refusal* find(int value) {
  if (value < 1 || static_cast<size_t>(value) > std::size(kRefusals)) return nullptr;
  return &kRefusals[value - 1];
}

class HttpCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  std::string message(int value) const override {
    const Refusal* r = find(value);
    return r ? r->text : "unknown http error";
  }
};

}  // namespace

const std::error_category& httpCategory() {
  // Error categories compare by address, so all codes must share this one object to be equal.
  static const HttpCategory category;
  return category;
}

int statusOf(Errc e) {
  const Refusal* r = find(static_cast<int>(e));
  return r ? r->status : 400;
}

}  // namespace http
