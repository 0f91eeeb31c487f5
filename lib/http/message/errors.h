// The error codes of the HTTP toolkit, category "http": why a request head
// was refused. Each code goes with the status of the answer and the short
// text of its body (the category's message), so a refusal is decided by its
// code in one table and reads the same wherever it is answered or logged.
#pragma once

#include <system_error>

namespace http {

enum class Errc {
  kMalformedLineEnding = 1,      // a bare CR or LF
  kHeadTooLarge,                 // more than kMaxHeadBytes
  kMalformedRequestLine,
  kMalformedVersion,
  kUnsupportedVersion,           // not HTTP/1.x
  kObsoleteLineFolding,
  kMalformedHeaderLine,
  kInvalidHeaderName,
  kInvalidHeaderValue,
  kMalformedTarget,
  kInvalidUrlEscape,
  kTooManyHosts,
  kMissingHost,
  kMalformedHost,
  kLengthWithTransferEncoding,   // both Transfer-Encoding and Content-Length
  kTransferEncodingOnHttp10,
  kTooManyTransferEncodings,
  kChunkedNotFinal,              // the body would have no knowable end
  kUnsupportedTransferEncoding,  // a coding we lack before chunked
  kBadContentLength,
  kExpectationFailed,            // an Expect other than 100-continue
};

const std::error_category& httpCategory();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), httpCategory()}; }
// Whether ec is e's code (the category "http" and e's number).
inline bool is(const std::error_code& ec, Errc e) { return ec == make_error_code(e); }

// The status of the answer to a head refused for e: 400, 417, 431, 501 or 505.
int statusOf(Errc e);

}  // namespace http
