#include "lib/http/files/ranges.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

#include "lib/http/message/syntax.h"

namespace http {

namespace {

// Decimal digits only; false on anything else or on overflow.
bool parseNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// One range of the list ("first-last", "first-" or "-suffix") over a file
// of size bytes: got is the part of the file it names, its length 0 when it
// lies past the end. False when the range is malformed.
bool readOneRange(std::string_view range, uint64_t size, ByteRange& got) {
  got = {};
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view first = trimOws(range.substr(0, dash));
  std::string_view last = trimOws(range.substr(dash + 1));
  if (first.empty()) {
    // "-N": the last N bytes.
    uint64_t n;
    if (!parseNumber(last, n)) return false;
    if (n != 0 && size != 0) got = {size - std::min(n, size), std::min(n, size)};
    return true;
  }
  uint64_t a;
  if (!parseNumber(first, a)) return false;
  uint64_t b = 0;
  const bool open = last.empty();
  if (!open && (!parseNumber(last, b) || b < a)) return false;
  if (a < size) {
    if (open || b >= size) b = size - 1;
    got = {a, b - a + 1};
  }
  return true;
}

bool shareAByte(const ByteRange& x, const ByteRange& y) {
  return x.start < y.start + y.length && y.start < x.start + x.length;
}

// Folds ranges that share a byte into one, at the place of the first of
// them, until no two do. Few ranges (kMaxRanges at most), so pairwise.
void mergeOverlapping(std::vector<ByteRange>& ranges) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < ranges.size() && !merged; ++i) {
      for (size_t j = i + 1; j < ranges.size(); ++j) {
        if (!shareAByte(ranges[i], ranges[j])) continue;
        const uint64_t start = std::min(ranges[i].start, ranges[j].start);
        const uint64_t end = std::max(ranges[i].start + ranges[i].length, ranges[j].start + ranges[j].length);
        ranges[i] = {start, end - start};
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
}

}  // namespace

RangePlan planRanges(std::string_view header, uint64_t size) {
  RangePlan plan;
  if (header.empty()) return plan;
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) {
    plan.kind = RangePlan::kInvalid;
    return plan;
  }
  std::string_view set = header.substr(kUnit.size());
  bool anyRange = false, malformed = false;
  size_t within = 0;       // ranges that name bytes of the file
  bool moreThanFile = false;  // their lengths add up to more than size
  uint64_t sum = 0;
  forEachListItem(set, [&](std::string_view range) {
    if (malformed || range.empty()) return;  // empty list elements are allowed and mean nothing
    anyRange = true;
    ByteRange got;
    malformed = !readOneRange(range, size, got);
    if (malformed || got.length == 0) return;
    ++within;
    // Only what may be sent is kept; the rest is read for its syntax alone.
    if (within <= kMaxRanges) plan.ranges.push_back(got);
    if (!moreThanFile) {
      moreThanFile = got.length > size - sum;  // sum stays at most size
      sum += got.length;
    }
  });
  if (malformed || !anyRange) {
    plan.kind = RangePlan::kInvalid;
    plan.ranges.clear();
    return plan;
  }
  if (within == 0) {
    // Everything asked for lies past the end. An empty file has no byte to
    // offer, so it is sent whole (empty) rather than refused.
    plan.kind = size == 0 ? RangePlan::kWhole : RangePlan::kNoOverlap;
    return plan;
  }
  if (moreThanFile || within > kMaxRanges) {
    // Overlapping or repeated ranges asking for more than the file, or more
    // pieces than any client needs: a cheap way to make the server do extra
    // work, answered with the file, which holds every byte asked for.
    plan.kind = RangePlan::kWhole;
    plan.ranges.clear();
    return plan;
  }
  mergeOverlapping(plan.ranges);
  plan.kind = RangePlan::kPartial;
  return plan;
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string randomBoundary() {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  try {
    std::random_device rd;
    for (int i = 0; i < 4; ++i) {
      uint32_t v = rd();
      for (int k = 0; k < 4; ++k) {
        out += hex[(v >> (8 * k + 4)) & 15];
        out += hex[(v >> (8 * k)) & 15];
      }
    }
  } catch (...) {
    // No entropy source: a boundary that is only unlikely in the file.
    std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        reinterpret_cast<uintptr_t>(&out));
    out.clear();
    for (int i = 0; i < 32; ++i) out += hex[gen() & 15];
  }
  return out;
}

std::string multipartPartHeader(std::string_view boundary, size_t i, const ByteRange& r, uint64_t size,
                                std::string_view contentType) {
  std::string h;
  if (i > 0) h += "\r\n";
  h += "--";
  h += boundary;
  h += "\r\nContent-Range: ";
  h += contentRange(r, size);
  h += "\r\n";
  if (!contentType.empty()) {
    h += "Content-Type: ";
    h += contentType;
    h += "\r\n";
  }
  h += "\r\n";
  return h;
}

std::string multipartTrailer(std::string_view boundary) {
  std::string t = "\r\n--";
  t += boundary;
  t += "--\r\n";
  return t;
}

uint64_t multipartLength(std::string_view boundary, const std::vector<ByteRange>& ranges, uint64_t size,
                         std::string_view contentType) {
  uint64_t n = 0;
  for (size_t i = 0; i < ranges.size(); ++i)
    n += multipartPartHeader(boundary, i, ranges[i], size, contentType).size() + ranges[i].length;
  return n + multipartTrailer(boundary).size();
}

}  // namespace http
