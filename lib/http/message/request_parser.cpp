#include "lib/http/message/request_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/http/message/byte_check.h"
#include "lib/http/message/syntax.h"
#include "lib/http/message/url.h"

namespace http {

namespace {

// Field values: visible characters, obs-text, space and tab; nothing else.
bool validFieldValue(std::string_view s) {
  // A tab stops the quick scan too; the loop below lets it through.
  for (size_t i = detail::noControlPrefix(s.data(), s.size()); i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool validTarget(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '#') return false;
  return true;
}

bool validHost(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::strchr("/\\?#\"<>{}|^`", c) != nullptr) return false;
  }
  return true;
}

HeadResult fail(Errc code) {
  HeadResult r;
  r.kind = HeadResult::kError;
  r.error = make_error_code(code);
  r.keepAlive = false;
  return r;
}

// Splits the request target into path, query and (for absolute form) host.
bool splitTarget(std::string_view target, Request& out, std::string& rawPathPart) {
  if (target == "*") {
    rawPathPart = "*";
    return true;
  }
  std::string_view rest = target;
  if (rest.front() != '/') {
    size_t colon = rest.find("://");
    if (colon == std::string_view::npos) return false;
    std::string_view scheme = rest.substr(0, colon);
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) return false;
    rest.remove_prefix(colon + 3);
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos || !validHost(authority))
      return false;
    out.host = std::string(authority);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  size_t q = rest.find('?');
  rawPathPart = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) out.rawQuery = std::string(rest.substr(q + 1));
  return true;
}

// Each step of reading a head either passes (nothing) or ends the reading
// with its answer.
using Step = std::optional<HeadResult>;

// Request line: method SP target SP version, single spaces.
Step readRequestLine(std::string_view line, Request& out) {
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos)
    return fail(Errc::kMalformedRequestLine);
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method) || !validTarget(target)) return fail(Errc::kMalformedRequestLine);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return fail(Errc::kMalformedVersion);
  if (version[5] != '1') return fail(Errc::kUnsupportedVersion);

  out.method = std::string(method);
  out.target = std::string(target);
  out.versionMajor = 1;
  out.versionMinor = version[7] - '0';
  return std::nullopt;
}

// Header fields, one per CRLF-ended line.
Step readFields(std::string_view lines, Request& out) {
  out.header.reserve(static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t e = lines.find("\r\n", pos);
    std::string_view field = lines.substr(pos, e - pos);
    pos = e + 2;
    if (field.empty()) break;
    if (field[0] == ' ' || field[0] == '\t') return fail(Errc::kObsoleteLineFolding);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return fail(Errc::kMalformedHeaderLine);
    std::string_view name = field.substr(0, colon);
    std::string_view value = trimOws(field.substr(colon + 1));
    if (!isToken(name)) return fail(Errc::kInvalidHeaderName);
    if (!validFieldValue(value)) return fail(Errc::kInvalidHeaderValue);
    out.header.add(std::string(name), std::string(value));
  }
  return std::nullopt;
}

// Path, query and host from the target; the path decoded, with the raw form
// kept when it is not the default encoding of the decoded one.
Step readTarget(Request& out) {
  const std::string_view target = out.target;
  std::string rawPathPart;
  if (out.method == "CONNECT" && target.front() != '/') {
    if (!validHost(target)) return fail(Errc::kMalformedTarget);
    out.host = std::string(target);
  } else if (!splitTarget(target, out, rawPathPart)) {
    return fail(Errc::kMalformedTarget);
  }
  if (rawPathPart == "*") {
    out.path = "*";
  } else if (escapesToItself(rawPathPart)) {
    out.path = std::move(rawPathPart);  // nothing to decode, nothing escaped differently
  } else {
    auto decoded = percentDecode(rawPathPart);
    if (!decoded) return fail(Errc::kInvalidUrlEscape);
    out.path = std::move(*decoded);
    if (rawPathPart != escapePath(out.path)) out.rawPath = rawPathPart;
  }
  return std::nullopt;
}

// Host: exactly one on HTTP/1.1, at most one before.
Step readHost(Request& out) {
  size_t hosts = out.header.count("Host");
  if (hosts > 1) return fail(Errc::kTooManyHosts);
  if (out.versionMinor >= 1 && hosts == 0) return fail(Errc::kMissingHost);
  if (hosts == 1) {
    std::string_view h = out.header.get("Host");
    if (!validHost(h)) return fail(Errc::kMalformedHost);
    if (out.host.empty()) out.host = std::string(h);
  }
  return std::nullopt;
}

// Content-Length: one value, however often repeated; digits only.
std::optional<int64_t> readContentLength(const std::vector<std::string_view>& lengths) {
  int64_t length = -1;
  bool bad = false;
  for (auto v : lengths) {
    forEachListItem(v, [&](std::string_view item) {
      if (item.empty() || item.size() > 18) {
        bad = true;
        return;
      }
      int64_t n = 0;
      for (char c : item) {
        if (c < '0' || c > '9') {
          bad = true;
          return;
        }
        n = n * 10 + (c - '0');
      }
      if (length >= 0 && n != length) bad = true;
      length = n;
    });
  }
  if (bad) return std::nullopt;
  return length;
}

// Body framing: chunked, a length, or none; every other reading is refused.
Step readFraming(Request& out, HeadResult& r) {
  const auto lengths = out.header.values("Content-Length");
  const auto encodings = out.header.values("Transfer-Encoding");
  if (!encodings.empty()) {
    if (!lengths.empty()) return fail(Errc::kLengthWithTransferEncoding);
    if (out.versionMinor == 0) return fail(Errc::kTransferEncodingOnHttp10);
    if (encodings.size() > 1) return fail(Errc::kTooManyTransferEncodings);
    // Without chunked as the final coding the body has no knowable end:
    // that is a framing error (400), not merely a coding we lack (501).
    std::string_view v = encodings[0];
    size_t comma = v.rfind(',');
    if (!equalsIgnoreCase(trimOws(comma == std::string_view::npos ? v : v.substr(comma + 1)), "chunked"))
      return fail(Errc::kChunkedNotFinal);
    if (!equalsIgnoreCase(encodings[0], "chunked")) return fail(Errc::kUnsupportedTransferEncoding);
    r.chunked = true;
    out.contentLength = -1;
  } else if (!lengths.empty()) {
    auto length = readContentLength(lengths);
    if (!length) return fail(Errc::kBadContentLength);
    out.contentLength = *length;
  } else {
    out.contentLength = 0;
  }
  return std::nullopt;
}

// Connection persistence and Expect.
Step readConnection(const Request& out, HeadResult& r) {
  bool close = false, keepAlive = false;
  for (auto v : out.header.values("Connection"))
    forEachListItem(v, [&](std::string_view t) {
      if (equalsIgnoreCase(t, "close")) close = true;
      if (equalsIgnoreCase(t, "keep-alive")) keepAlive = true;
    });
  r.keepAlive = !close && (out.versionMinor >= 1 || keepAlive);

  if (const std::string* expect = out.header.find("Expect")) {
    if (equalsIgnoreCase(*expect, "100-continue")) {
      // HTTP/1.0 has no interim answers: its client does not wait for a 100
      // and would take one for the answer, so there the expectation is
      // ignored and the body read as it comes.
      r.expectContinue = out.versionMinor >= 1 && out.contentLength != 0;
    } else if (!expect->empty()) {
      return fail(Errc::kExpectationFailed);
    }
  }
  return std::nullopt;
}

}  // namespace

HeadResult parseRequestHead(std::string_view buf, Request& out, size_t* scanned) {
  // Blank lines before a request line are tolerated (some clients send a
  // CRLF after a body); a bare LF anywhere in the head is not.
  size_t start = 0;
  while (start + 1 < buf.size() && buf[start] == '\r' && buf[start + 1] == '\n') start += 2;

  // Bytes before *scanned were looked at by an earlier call: a slow client
  // sending its head a byte at a time costs linear work, not quadratic.
  size_t from = start;
  if (scanned && *scanned > from + 3) from = *scanned - 3;
  size_t end = buf.find("\r\n\r\n", from);
  std::string_view scan = end == std::string_view::npos ? buf : buf.substr(0, end + 4);
  if (scanned) *scanned = scan.size();
  // Every LF follows a CR and every CR is followed by an LF (or ends what
  // came so far). Only the line ends are looked at, found with memchr: a
  // head of a few hundred bytes has a dozen.
  for (size_t i = from; i < scan.size(); ++i) {
    const char* lf = static_cast<const char*>(std::memchr(scan.data() + i, '\n', scan.size() - i));
    if (!lf) break;
    i = static_cast<size_t>(lf - scan.data());
    if (i == 0 || scan[i - 1] != '\r') return fail(Errc::kMalformedLineEnding);
  }
  for (size_t i = from; i < scan.size(); ++i) {
    const char* cr = static_cast<const char*>(std::memchr(scan.data() + i, '\r', scan.size() - i));
    if (!cr) break;
    i = static_cast<size_t>(cr - scan.data());
    if (i + 1 < scan.size() && scan[i + 1] != '\n') return fail(Errc::kMalformedLineEnding);
  }
  if (end == std::string_view::npos) {
    if (buf.size() - start > kMaxHeadBytes) return fail(Errc::kHeadTooLarge);
    return {};
  }
  if (end + 4 - start > kMaxHeadBytes) return fail(Errc::kHeadTooLarge);

  std::string_view head = buf.substr(start, end - start + 2);  // every line ends in CRLF
  size_t lineEnd = head.find("\r\n");

  HeadResult r;
  r.kind = HeadResult::kComplete;
  r.consumed = end + 4;
  if (Step failed = readRequestLine(head.substr(0, lineEnd), out)) return *failed;
  if (Step failed = readFields(head.substr(lineEnd + 2), out)) return *failed;
  if (Step failed = readTarget(out)) return *failed;
  if (Step failed = readHost(out)) return *failed;
  if (Step failed = readFraming(out, r)) return *failed;
  if (Step failed = readConnection(out, r)) return *failed;
  return r;
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr size_t kMaxExtBytes = 4096;
constexpr size_t kMaxTrailerBytes = 64 * 1024;
}  // namespace

size_t ChunkedDecoder::feed(std::string_view in, std::string& out, size_t maxOut) {
  size_t i = 0;
  while (i < in.size() && state_ != kDone && state_ != kError) {
    char c = in[i];
    switch (state_) {
      case kSize: {
        int d = hexDigit(c);
        if (d >= 0) {
          if (++sizeDigits_ > 16) {
            state_ = kError;
            break;
          }
          remaining_ = remaining_ * 16 + static_cast<uint64_t>(d);
          ++i;
        } else if (sizeDigits_ > 0 && c == ';') {
          state_ = kExt;
          lineBytes_ = 0;
          ++i;
        } else if (sizeDigits_ > 0 && c == '\r') {
          state_ = kSizeLF;
          ++i;
        } else {
          state_ = kError;
        }
        if (remaining_ > (uint64_t{1} << 62)) state_ = kError;
        break;
      }
      case kExt:
        if (c == '\r') {
          state_ = kSizeLF;
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f ||
                   ++lineBytes_ > kMaxExtBytes) {
          state_ = kError;
          break;
        }
        ++i;
        break;
      case kSizeLF:
        if (c != '\n') {
          state_ = kError;
          break;
        }
        ++i;
        if (remaining_ == 0) {
          state_ = kTrailer;
          lineBytes_ = 0;
        } else {
          state_ = kData;
        }
        break;
      case kData: {
        size_t room = maxOut > out.size() ? maxOut - out.size() : 0;
        if (room == 0) return i;
        size_t n = static_cast<size_t>(std::min<uint64_t>({remaining_, uint64_t{in.size() - i}, uint64_t{room}}));
        out.append(in.data() + i, n);
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = kDataCR;
        break;
      }
      case kDataCR:
        state_ = c == '\r' ? kDataLF : kError;
        if (state_ != kError) ++i;
        break;
      case kDataLF:
        if (c != '\n') {
          state_ = kError;
          break;
        }
        ++i;
        state_ = kSize;
        sizeDigits_ = 0;
        remaining_ = 0;
        break;
      case kTrailer:
        if (++trailerBytes_ > kMaxTrailerBytes || c == '\n') {
          state_ = kError;
          break;
        }
        if (c == '\r') {
          state_ = kTrailerLF;
        } else {
          ++lineBytes_;
        }
        ++i;
        break;
      case kTrailerLF:
        if (c != '\n') {
          state_ = kError;
          break;
        }
        ++i;
        if (lineBytes_ == 0) {
          state_ = kDone;
        } else {
          lineBytes_ = 0;
          state_ = kTrailer;
        }
        break;
      case kDone:
      case kError:
        break;
    }
  }
  return i;
}

}  // namespace http
