/*
 * Holds the text forms of column values to literal strings: floats, decimals, time stamps, the UTF
 * conversions and quoted names in messages. The calls share no state and need no order, so a case
 * can be added or moved freely. Refused input is checked next to the accepted forms, by asking
 * only whether the result is ok.
 */
#include "lib/sql/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sql {
namespace {

TEST(Text, Float64) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3.14, "3.14"},
      {-2.5, "-2.5"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1.5e-5, "1.5e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {100, "100"},
      {-123456.5, "-123456.5"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(formatFloat64(value), want) << want;
}

TEST(Text, Float32UsesItsOwnShortestDigits) {
  EXPECT_EQ(formatFloat32(3.14f), "3.14");        // not 3.140000104904175
  EXPECT_EQ(formatFloat32(0.1f), "0.1");
  // Eight digits make the decimal exponent 7, so this whole number is written with an exponent.
  EXPECT_EQ(formatFloat32(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(formatFloat32(1.5e-5f), "1.5e-05");
  EXPECT_EQ(formatFloat32(-42.0f), "-42");
}

TEST(Text, Decimal) {
  struct Case {
    const char* text;
    int scale;
    const char* want;
  };
  const Case cases[] = {
      {"12.5", 4, "12.5000"},     // money
      {".5", 4, "0.5000"},        // drivers may leave out the leading zero
      {"-.5000", 4, "-0.5000"},
      {"0012.50", 2, "12.50"},
      {"12", 2, "12.00"},
      {"12", 0, "12"},
      {"-0.00", 2, "0.00"},
      {"123.4500", 2, "123.45"},  // zeros beyond the scale are dropped
      {"1.235", 2, "1.235"},      // digits beyond it are not
      {"99999999999999999999999999999999999999", 0, "99999999999999999999999999999999999999"},
      {"-922337203685477.5808", 4, "-922337203685477.5808"},
  };
  for (const auto& tc : cases) {
    auto got = formatDecimal(tc.text, tc.scale);
    ASSERT_TRUE(got.ok()) << tc.text;
    EXPECT_EQ(*got, tc.want) << tc.text;
  }
  // Refused are a value without digits, an exponent, and a sign standing alone.
  EXPECT_FALSE(formatDecimal("", 2).ok());
  EXPECT_FALSE(formatDecimal("1e5", 2).ok());
  EXPECT_FALSE(formatDecimal("-", 2).ok());
}

TEST(Text, Timestamps) {
  EXPECT_EQ(formatTimestamp(2025, 3, 5, 0, 0, 0, 0), "2025-03-05T00:00:00Z");
  EXPECT_EQ(formatTimestamp(2025, 3, 5, 13, 4, 5, 123000000), "2025-03-05T13:04:05.123Z");
  // The nanoseconds are padded to nine digits before trailing zeros go, so 3333333 becomes
  // .003333333.
  EXPECT_EQ(formatTimestamp(2025, 3, 5, 13, 4, 5, 3333333), "2025-03-05T13:04:05.003333333Z");
  EXPECT_EQ(formatTimestamp(1, 1, 1, 0, 0, 0, 100), "0001-01-01T00:00:00.0000001Z");
  auto t = formatTimeOfDay("13:04:05.1230000");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "0001-01-01T13:04:05.123Z");
  auto o = formatOffsetTimestamp("2025-03-05 01:04:05.5000000 +07:00");
  ASSERT_TRUE(o.ok());
  // Seven hours back from 01:04 lands on the day before.
  EXPECT_EQ(*o, "2025-03-04T18:04:05.5Z");
  auto w = formatOffsetTimestamp("2024-12-31 22:30:00 -02:00");
  ASSERT_TRUE(w.ok());
  // Two hours forward from 22:30 crosses into the next year.
  EXPECT_EQ(*w, "2025-01-01T00:30:00Z");
  // Each clock field needs two digits.
  EXPECT_FALSE(formatTimeOfDay("1:2:3").ok());
}

TEST(Text, Utf16RoundTrip) {
  const std::string thai = "\xe0\xb8\x81\xe0\xb8\xa3\xe0\xb8\xb8\xe0\xb8\x87\xe0\xb9\x80\xe0\xb8\x97\xe0\xb8\x9e";  // กรุงเทพ
  const std::string emoji = "\xf0\x9f\x98\x80";
  for (const std::string& s : {std::string("plain"), thai, emoji, std::string()}) {
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
  }
  // Each of the seven characters takes three bytes in UTF-8 but a single unit in UTF-16.
  EXPECT_EQ(utf8ToUtf16(thai).size(), 7u);
  // This character lies above U+FFFF and needs a surrogate pair.
  EXPECT_EQ(utf8ToUtf16(emoji), std::u16string(u"\xD83D\xDE00"));
  // A lone surrogate and a stray byte become U+FFFD.
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  // Only the bad byte is replaced; the letter before it stays.
  EXPECT_EQ(utf8ToUtf16("a\xff"), std::u16string(u"a\xFFFD"));
}

TEST(Text, NullScanError) {
  EXPECT_EQ(nullScanError(2, "NICK"),
            "sql: Scan error on column index 2, name \"NICK\": converting NULL to string is unsupported");
  // The control character 0x01 and the invalid byte 0xff come out in the same \x form, though
  // goQuote reaches them by different branches.
  EXPECT_EQ(goQuote("a\"b\\c\n\x01\xff"), "\"a\\\"b\\\\c\\n\\x01\\xff\"");
  // Printable text outside ASCII passes through unescaped.
  EXPECT_EQ(goQuote("\xe0\xb8\x8a\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad"), "\"\xe0\xb8\x8a\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad\"");
  EXPECT_EQ(goQuote(""), "\"\"");
}

}  // namespace
}  // namespace sql
