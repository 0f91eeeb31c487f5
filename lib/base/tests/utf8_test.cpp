#include "lib/base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace base {
namespace {

struct DecodeCase {
  std::string bytes;
  size_t length;  // 0: not well-formed at the first byte
  char32_t cp;
};

TEST(Utf8, DecodesTheFirstSequenceStrictly) {
  const DecodeCase cases[] = {
      {"A", 1, U'A'},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      // The bounds of each length.
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      // Thai, and the characters either side of the surrogates.
      {"\xE0\xB8\x81", 3, 0x0E01},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      // Only the first sequence is read.
      {"\xC3\xA9xyz", 2, 0xE9},
      // Overlong forms.
      {"\xC0\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates, and what lies past U+10FFFF.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      // A continuation byte alone, a missing one, a sequence cut short.
      {"\x80", 0, 0},
      {"\xBF", 0, 0},
      {"\xC3(", 0, 0},
      {"\xE0\xB8(", 0, 0},
      {"\xF0\x9F\x98(", 0, 0},
      {"\xC3", 0, 0},
      {"\xE0\xB8", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xDEAD;
    const size_t n = decodeUtf8(c.bytes, 0, cp);
    EXPECT_EQ(n, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(cp, c.length ? c.cp : 0xDEAD) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isUtf8(c.bytes), c.length != 0) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, ReadsAtAnOffsetWithoutPassingTheEnd) {
  char32_t cp = 0;
  const std::string s = "ab\xE0\xB8\x81";
  EXPECT_EQ(decodeUtf8(s, 2, cp), 3u);
  EXPECT_EQ(cp, 0x0E01u);
  // The view ends inside the sequence even though the bytes go on.
  EXPECT_EQ(decodeUtf8(std::string_view(s).substr(0, 4), 2, cp), 0u);
}

TEST(Utf8, EncodingAndDecodingAgree) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xE01u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    appendUtf8(s, cp);
    char32_t back = 0xDEAD;
    EXPECT_EQ(decodeUtf8(s, 0, back), s.size()) << static_cast<uint32_t>(cp);
    EXPECT_EQ(back, cp);
  }
  EXPECT_TRUE(isUtf8("หน้าแรก.html"));
  EXPECT_FALSE(isUtf8("หน้า\xFFแรก"));
}

TEST(Utf8, FromUtf16Strictly) {
  const std::pair<std::u16string, std::optional<std::string>> cases[] = {
      {u"", ""},
      {u"key", "key"},
      {u"\u0E01\u0E38\u0E0D\u0E41\u0E08", "\xE0\xB8\x81\xE0\xB8\xB8\xE0\xB8\x8D\xE0\xB9\x81\xE0\xB8\x88"},  // กุญแจ
      {u"\u00E4", "\xC3\xA4"},
      {u"\U0001F511", "\xF0\x9F\x94\x91"},  // a pair: U+1F511
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      // Halves of a pair alone, or in the wrong order: no UTF-8 form.
      {std::u16string{0xD83D}, std::nullopt},
      {std::u16string{0xDD11}, std::nullopt},
      {std::u16string{u'a', 0xD83D, u'b'}, std::nullopt},
      {std::u16string{0xDD11, 0xD83D}, std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8FromUtf16(in), out) << in.size();
}

}  // namespace
}  // namespace base
