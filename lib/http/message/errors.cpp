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
    {Errc::malformedLineEnding, 400, "malformed line ending"},
    {Errc::headTooLarge, 431, "Request Header Fields Too Large"},
    {Errc::malformedRequestLine, 400, "malformed request line"},
    {Errc::malformedVersion, 400, "malformed HTTP version"},
    {Errc::unsupportedVersion, 505, "unsupported protocol version"},
    {Errc::obsoleteLineFolding, 400, "obsolete line folding"},
    {Errc::malformedHeaderLine, 400, "malformed header line"},
    {Errc::invalidHeaderName, 400, "invalid header name"},
    {Errc::invalidHeaderValue, 400, "invalid header value"},
    {Errc::malformedTarget, 400, "malformed request target"},
    {Errc::invalidUrlEscape, 400, "invalid URL escape"},
    {Errc::tooManyHosts, 400, "too many Host headers"},
    {Errc::missingHost, 400, "missing required Host header"},
    {Errc::malformedHost, 400, "malformed Host header"},
    {Errc::lengthWithTransferEncoding, 400, "both Transfer-Encoding and Content-Length"},
    {Errc::transferEncodingOnHttp10, 400, "Transfer-Encoding on HTTP/1.0"},
    {Errc::tooManyTransferEncodings, 400, "too many Transfer-Encoding headers"},
    {Errc::chunkedNotFinal, 400, "chunked is not the final transfer coding"},
    {Errc::unsupportedTransferEncoding, 501, "unsupported transfer encoding"},
    {Errc::badContentLength, 400, "bad Content-Length"},
    {Errc::expectationFailed, 417, "Expectation Failed"},
};

constexpr bool inOrder() {
  for (size_t i = 0; i < std::size(kRefusals); ++i)
    if (static_cast<size_t>(kRefusals[i].code) != i + 1) return false;
  return true;
}
static_assert(inOrder(), "kRefusals must list every Errc in order");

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
  static const HttpCategory category;
  return category;
}

int statusOf(Errc e) {
  const Refusal* r = find(static_cast<int>(e));
  return r ? r->status : 400;
}

}  // namespace http
