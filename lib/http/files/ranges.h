// Byte ranges of a Range header ("bytes=" only) against a file of known
// size, and the framing of a multipart/byteranges answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangePlan {
  enum Kind {
    kWhole,      // send the whole file with 200 (no Range, or one to ignore)
    kPartial,    // send ranges with 206
    kInvalid,    // 416 "invalid range"
    kNoOverlap,  // 416 "invalid range: failed to overlap"
  };
  Kind kind = kWhole;
  std::vector<ByteRange> ranges;  // for partial, in the order asked
};

// The most ranges within the file one answer sends as parts. Clients that
// resume a download or fetch pieces of a document ask for one range or a
// few; a set of more is a broken client or a way to multiply the answer
// (every part carries its own head of about a hundred bytes, so a thousand
// one-byte ranges of a 1 KiB file would make a 115 KB answer) and the work.
inline constexpr size_t kMaxRanges = 16;

// What to send for the Range header value (empty: no header) of a file of
// the given size:
//  - anything but "bytes=" followed by a list of "first-last", "first-" and
//    "-suffix" ranges is invalid, as is a last before its first;
//  - ranges starting at or past the end, and empty suffixes, miss the file;
//    when every range misses, the answer is kNoOverlap, except for an empty
//    file, which is sent whole;
//  - ranges whose lengths add up to more than the file are ignored (kWhole);
//  - so is a set of more than kMaxRanges ranges within the file;
//  - ranges that share a byte are sent as one part, where the first of them
//    stood; the others keep the order asked.
// The whole header is read (a malformed range anywhere makes it invalid),
// in time linear in its length, keeping at most kMaxRanges ranges.
RangePlan planRanges(std::string_view header, uint64_t size);

// "bytes first-last/size"
std::string contentRange(const ByteRange& r, uint64_t size);

// A random boundary for multipart/byteranges.
std::string randomBoundary();

// The bytes that come before part i of a multipart/byteranges body.
std::string multipartPartHeader(std::string_view boundary, size_t i, const ByteRange& r, uint64_t size,
                                std::string_view contentType);
// The bytes that close the body.
std::string multipartTrailer(std::string_view boundary);
// The whole body length, known before anything is sent.
uint64_t multipartLength(std::string_view boundary, const std::vector<ByteRange>& ranges, uint64_t size,
                         std::string_view contentType);

}  // namespace http
