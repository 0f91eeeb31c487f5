/*
 * Checks how a Range header and a file size become a plan, and how the planned ranges are framed
 * as a multipart body. A plan carries a kind and, when partial, a list of start and length pairs.
 * Tables of cases drive the planner, first on its rules and then on very long lists. The remaining
 * tests pin the exact bytes of the part headers and trailer, and require the computed body length
 * to agree with them.
 */
#include "lib/http/files/ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

// Syntax is judged before anything else: "200-300,9-5" is invalid although its first range merely
// misses, and "bytes=x" is invalid even for an empty file. The total is taken before overlaps are
// merged, so 0-60 and 40-99 count 61 + 60 = 121 bytes, more than 100, and the whole file is sent.
TEST(Ranges, Plan) {
  using R = std::vector<ByteRange>;
  // The header names an inclusive last byte, but a ByteRange holds start and length: "95-200" of
  // 100 bytes is cut at byte 99 and becomes {95, 5}. Ranges that merely touch, such as 0-49 and
  // 50-99, stay separate. A later range can join two earlier ones: 3-11 links 0-4 and 10-14 into
  // {0, 15}.
  struct Case {
    const char* header;
    uint64_t size;
    RangePlan::Kind kind;
    R ranges;
  } cases[] = {
      {"", 100, RangePlan::kWhole, {}},
      {"bytes=0-9", 100, RangePlan::kPartial, {{0, 10}}},
      {"bytes=90-", 100, RangePlan::kPartial, {{90, 10}}},
      {"bytes=-10", 100, RangePlan::kPartial, {{90, 10}}},
      {"bytes=-1000", 100, RangePlan::kPartial, {{0, 100}}},
      {"bytes=95-200", 100, RangePlan::kPartial, {{95, 5}}},
      {"bytes=99-99", 100, RangePlan::kPartial, {{99, 1}}},
      {"bytes= 0-4 , 10-14", 100, RangePlan::kPartial, {{0, 5}, {10, 5}}},
      {"bytes=0-4,,10-14,", 100, RangePlan::kPartial, {{0, 5}, {10, 5}}},
      {"bytes=10-14,0-4", 100, RangePlan::kPartial, {{10, 5}, {0, 5}}},
      {"bytes=0-4,200-300", 100, RangePlan::kPartial, {{0, 5}}},
      // malformed
      {"bytes=", 100, RangePlan::kInvalid, {}},
      {"bytes=,", 100, RangePlan::kInvalid, {}},
      {"bytes=5", 100, RangePlan::kInvalid, {}},
      {"bytes=9-5", 100, RangePlan::kInvalid, {}},
      {"bytes=a-5", 100, RangePlan::kInvalid, {}},
      {"bytes=-", 100, RangePlan::kInvalid, {}},
      {"bytes=--5", 100, RangePlan::kInvalid, {}},
      {"bytes=+1-5", 100, RangePlan::kInvalid, {}},
      {"bytes=0-4,x", 100, RangePlan::kInvalid, {}},
      {"bytes=0-99999999999999999999", 100, RangePlan::kInvalid, {}},
      {"items=0-4", 100, RangePlan::kInvalid, {}},
      {"Bytes=0-4", 100, RangePlan::kInvalid, {}},
      {"bytes 0-4", 100, RangePlan::kInvalid, {}},
      {"bytes=200-300,9-5", 100, RangePlan::kInvalid, {}},
      // nothing overlaps
      {"bytes=100-", 100, RangePlan::kNoOverlap, {}},
      {"bytes=100-200,300-", 100, RangePlan::kNoOverlap, {}},
      {"bytes=-0", 100, RangePlan::kNoOverlap, {}},
      // an empty file is sent whole instead
      {"bytes=0-", 0, RangePlan::kWhole, {}},
      {"bytes=-5", 0, RangePlan::kWhole, {}},
      {"bytes=x", 0, RangePlan::kInvalid, {}},
      // more than the file in total: ignored
      {"bytes=0-60,40-99", 100, RangePlan::kWhole, {}},
      {"bytes=0-,0-", 100, RangePlan::kWhole, {}},
      {"bytes=0-49,50-99", 100, RangePlan::kPartial, {{0, 50}, {50, 50}}},
      // ranges sharing a byte become one part, where the first of them stood
      {"bytes=0-9,5-14", 100, RangePlan::kPartial, {{0, 15}}},
      {"bytes=20-29,0-4,25-34", 100, RangePlan::kPartial, {{20, 15}, {0, 5}}},
      {"bytes=0-4,10-14,3-11", 100, RangePlan::kPartial, {{0, 15}}},
      {"bytes=50-59,0-0,-45", 100, RangePlan::kPartial, {{50, 50}, {0, 1}}},
      {"bytes=5-5,5-5", 100, RangePlan::kPartial, {{5, 1}}},
  };
  for (const auto& c : cases) {
    RangePlan p = planRanges(c.header, c.size);
    EXPECT_EQ(p.kind, c.kind) << c.header << " size " << c.size;
    // The order of the list matters here, because parts keep the order of the request and are not
    // sorted by offset.
    EXPECT_EQ(p.ranges, c.ranges) << c.header << " size " << c.size;
  }
}

// A list of n copies of one range, after "bytes=".
std::string repeated(std::string_view range, size_t n, std::string_view tail = "") {
  std::string h = "bytes=";
  for (size_t i = 0; i < n; ++i) {
    if (i) h += ',';
    h += range;
  }
  // The tail is added as it stands, so it has to bring its own leading comma.
  h += tail;
  return h;
}

// "first-first" for every other byte from 0: n one-byte ranges, none touching.
std::string spaced(size_t n) {
  std::string h = "bytes=";
  // For n = 3 this gives "bytes=0-0,2-2,4-4". The last byte used is 2 * (n - 1), which must lie
  // below the file size or the final ranges would miss and not count.
  for (size_t i = 0; i < n; ++i) h += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  return h;
}

// These sizes keep the byte total from deciding the result: 1,024 times 0-0 adds up to exactly
// 1,024 bytes, which is not more than the file, so the number of ranges is what turns the plan
// into kWhole. Ranges that miss are left out of that number, and parsing still runs to the end of
// the list, so a late "9-5" makes it invalid.
TEST(Ranges, ManyRanges) {
  struct Case {
    std::string what, header;
    uint64_t size;
    RangePlan::Kind kind;
    size_t parts;
  } cases[] = {
      {"1,024 times 0-0 of 1 KiB", repeated("0-0", 1024), 1024, RangePlan::kWhole, 0},
      {"250,000 times -1", repeated("-1", 250000), 1 << 20, RangePlan::kWhole, 0},
      {"16 copies of one byte are one part", repeated("7-7", kMaxRanges), 1024, RangePlan::kPartial, 1},
      {"the most parts", spaced(kMaxRanges), 1024, RangePlan::kPartial, kMaxRanges},
      {"one range too many", spaced(kMaxRanges + 1), 1024, RangePlan::kWhole, 0},
      {"10,000 one-byte ranges", spaced(10000), 1 << 20, RangePlan::kWhole, 0},
      {"misses do not count", repeated("5000-", 10000, ",0-9,20-29"), 1024, RangePlan::kPartial, 2},
      {"every one misses", repeated("5000-", 10000), 1024, RangePlan::kNoOverlap, 0},
      {"malformed after many", repeated("0-0", 10000, ",9-5"), 1024, RangePlan::kInvalid, 0},
  };
  for (const auto& c : cases) {
    RangePlan p = planRanges(c.header, c.size);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    EXPECT_EQ(p.ranges.size(), c.parts) << c.what;
    // Capacity is checked as well as size because clearing a vector keeps its storage; a planner
    // that gathered the entire list and then emptied it would fail here.
    EXPECT_LE(p.ranges.capacity(), kMaxRanges) << c.what << ": kept only what may be sent";
  }
}

TEST(Ranges, ContentRange) {
  // The last byte is start + length - 1, here 0 + 10 - 1 = 9.
  EXPECT_EQ(contentRange({0, 10}, 100), "bytes 0-9/100");
  EXPECT_EQ(contentRange({99, 1}, 100), "bytes 99-99/100");
}

TEST(Ranges, MultipartFraming) {
  const std::string b = "BOUND";
  // The part index decides the opening line break: part 0 starts directly with the dashes, while
  // later parts and the trailer begin with CRLF to end the preceding body.
  EXPECT_EQ(multipartPartHeader(b, 0, {0, 5}, 100, "text/plain; charset=utf-8"),
            "--BOUND\r\nContent-Range: bytes 0-4/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
  EXPECT_EQ(multipartPartHeader(b, 1, {10, 5}, 100, "image/png"),
            "\r\n--BOUND\r\nContent-Range: bytes 10-14/100\r\nContent-Type: image/png\r\n\r\n");
  EXPECT_EQ(multipartTrailer(b), "\r\n--BOUND--\r\n");
  std::vector<ByteRange> rs = {{0, 5}, {10, 5}};
  // Each 5 is the body length of one range. Summing the real headers and trailer ties
  // multipartLength to the bytes those functions produce, so a change in framing must be matched
  // there.
  const uint64_t expected = multipartPartHeader(b, 0, rs[0], 100, "image/png").size() + 5 +
                            multipartPartHeader(b, 1, rs[1], 100, "image/png").size() + 5 +
                            multipartTrailer(b).size();
  EXPECT_EQ(multipartLength(b, rs, 100, "image/png"), expected);
}

TEST(Ranges, BoundaryIsRandomHex) {
  std::string a = randomBoundary(), b = randomBoundary();
  EXPECT_EQ(a.size(), 32u);
  // Two calls must differ, so a constant boundary would fail.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace http
