/*
 * Holds the JSON writer to exact bytes: first fixed escape cases, then random texts compared with
 * a slow reference encoder, then the form of a whole branch list. The reference shares no writer
 * code except the UTF-8 decoder it calls, so a fault in the writer's block handling shows up as a
 * difference.
 */
#include "branches/branch_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "lib/base/utf8.h"

namespace branches {
namespace {

TEST(BranchJson, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"สาขาขอนแก่น", "\"สาขาขอนแก่น\""},
      {"A&B <i>", "\"A\\u0026B \\u003ci\\u003e\""},
      {"say \"hi\" \\ ok", "\"say \\\"hi\\\" \\\\ ok\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"del\x7f", "\"del\x7f\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xE0\xB8", "\"\\ufffd\\ufffd\""},          // a Thai letter cut short: two bytes, two marks
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},          // overlong "/"
      {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},  // overlong "/" in three bytes
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"'single'", "\"'single'\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The rules one character at a time, to hold the writer's sixteen-byte and
// Thai shortcuts against, wherever in a block the bytes that matter fall.
std::string escapedOneByOne(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    const size_t n = c < 0x80 ? 1 : base::decodeUtf8(s, i, cp);
    char buf[8];
    if (n == 0) {
      // Zero means no valid sequence starts here. Stepping on by one byte gives each bad byte its
      // own mark: E0 80 AF becomes three.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Of the characters beyond ASCII, just these two separators are escaped; the rest keep their
      // bytes.
      out += cp == 0x2028 ? "\\u2028" : cp == 0x2029 ? "\\u2029" : std::string(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += {'\\', static_cast<char>(c)};
    } else if (const char* named = c > 0 && c < 0x20 ? std::strchr("\bb\ff\nn\rr\tt", c) : nullptr) {
      // The table pairs each control character with its letter, so a newline finds "\nn" and
      // yields 'n'. The range test above keeps out zero, which strchr would match at the
      // terminator, and plain letters such as 'b'.
      out += {'\\', named[1]};
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

TEST(BranchJson, LongTextsAsOneByOne) {
  const std::string_view pieces[] = {"a", "Rd. 12/3 ", "\"", "\\", "<", ">", "&", "\n", "\x01", "\x7f", "ก",
                                     "\xE0\xB9\x8F", "\xE2\x80\xA8", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xff",
                                     "\xE0\xB8", "\xE0\x80\xAF", "0123456789abcdef"};
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Joins 0 to 23 pieces. Their lengths run from 1 to 16 bytes, which moves the special bytes to
    // varying offsets within a block.
    for (int k = random() % 24; k > 0; --k) s += pieces[random() % std::size(pieces)];
    std::string out;
    appendJsonString(out, s);
    ASSERT_EQ(out, escapedOneByOne(s)) << s;
  }
}

TEST(BranchJson, ListForm) {
  // An empty list is null, not [].
  EXPECT_EQ(encodeBranches({}), "null");
  std::vector<Branch> two = {{"40", "ขอนแก่น & Co", "1 Rd", "043-000000", "16.43", "102.83"},
                             {"40", "B", "", "1", "2", "3"}};
  EXPECT_EQ(encodeBranches(two),
            "[{\"PR_CODE\":\"40\",\"BR_NAME\":\"ขอนแก่น \\u0026 Co\",\"ADDRESS\":\"1 Rd\",\"MOBILE\":\"043-000000\","
            "\"GPS_N\":\"16.43\",\"GPS_E\":\"102.83\"},"
            "{\"PR_CODE\":\"40\",\"BR_NAME\":\"B\",\"ADDRESS\":\"\",\"MOBILE\":\"1\",\"GPS_N\":\"2\",\"GPS_E\":\"3\"}]");
}

}  // namespace
}  // namespace branches
