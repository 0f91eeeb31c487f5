#include "lib/base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Ascii, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"Keep-Alive", "keep-alivE", true},
      {"close", "closed", false},
      {"abc", "abd", false},
      // '@' and '`', '[' and '{' sit 32 apart like letters, but are not.
      {"@", "`", false},
      {"[", "{", false},
      // Non-ASCII bytes compare as they are: no folding of É (C3 89) and é (C3 A9).
      {"\xC3\x89", "\xC3\xA9", false},
      {"หน้า", "หน้า", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, LowerCaseCopy) {
  EXPECT_EQ(asciiLowerCopy("Text/HTML; Charset=UTF-8"), "text/html; charset=utf-8");
  EXPECT_EQ(asciiLowerCopy("@[`{ .JS"), "@[`{ .js");
  EXPECT_EQ(asciiLowerCopy("\xC3\x89TÉ"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(asciiLowerCopy(""), "");
}

}  // namespace
}  // namespace base
