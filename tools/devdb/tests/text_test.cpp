#include "tools/devdb/text.h"

#include <gtest/gtest.h>

namespace devdb {

TEST(Cp874, ThaiLettersRoundTripThroughTheCodePage) {
  const std::string thai = "กขฃ ฮฯะั ฿เแโใไๅๆ็่้๊๋์ํ๎๏๐๙๚๛ abc";
  std::string wire = utf8ToCp874(thai);
  size_t chars = 0;
  for (size_t i = 0; i < thai.size(); ++chars) nextCodePoint(thai, i);
  EXPECT_EQ(wire.size(), chars);  // one byte per character
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0xA1);  // ก
  EXPECT_EQ(utf8ToCp874("฿๛"), "\xDF\xFB");
  EXPECT_EQ(cp874ToUtf8(wire), thai);
}

TEST(Cp874, TableCases) {
  struct Case { std::string utf8; std::string cp874; };
  const Case cases[] = {
      {"\xE2\x82\xAC", "\x80"},           // euro sign
      {"\xE2\x80\xA6", "\x85"},           // ellipsis
      {"\xE2\x80\x9C" "x" "\xE2\x80\x9D", "\x93x\x94"},
      {"\xC2\xA0", "\xA0"},               // no-break space
      {"\xC3\xA9", "?"},                  // é is not in the code page
      {"\xF0\x9F\x98\x80", "?"},          // nor is an emoji
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToCp874(c.utf8), c.cp874) << c.utf8;
  EXPECT_EQ(cp874ToUtf8("\xDB\xFC"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // undefined bytes
}

TEST(Utf16, SurrogatesAndBrokenInput) {
  EXPECT_EQ(utf8ToUtf16le("A\xF0\x9F\x98\x80"), std::string("A\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(utf16leToUtf8(std::string("A\0\x3D\xD8\x00\xDE", 6)), "A\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16leToUtf8(std::string("\x3D\xD8" "A\0", 4)), "\xEF\xBF\xBD" "A");  // lone high surrogate
  EXPECT_EQ(utf16leToUtf8(std::string("A\0B", 3)), "A");                          // odd byte dropped
  EXPECT_EQ(utf8ToUtf16le("\xFF"), std::string("\xFD\xFF", 2));                   // invalid UTF-8
  EXPECT_EQ(utf16Units("ก\xF0\x9F\x98\x80"), 3u);
}

}  // namespace devdb
