/*
 * Checks the token, trimming and list helpers on accepted and refused samples, and then the tchar
 * set over all 256 byte values. The list walkers are judged by the items their callback collects,
 * empty ones included.
 */
#include "lib/http/message/syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

TEST(Syntax, Tokens) {
  for (std::string_view t : {"GET", "x-custom", "a!#$%&'*+-.^_`|~9", "Z"}) EXPECT_TRUE(isToken(t)) << t;
  for (std::string_view t : {"", "a b", "a:b", "a/b", "a\"", "(x)", "a,b", "a;b", "a=b", "{}", "a\x7f", "caf\xc3\xa9",
                             "a\tb", "[x]", "a@b", "a?b", "a\\b", "<a>"})
    EXPECT_FALSE(isToken(t)) << t;
  // Every byte: tchar is exactly visible ASCII without the separators.
  for (int c = 0; c < 256; ++c) {
    const bool visible = c > 0x20 && c < 0x7f;
    // The view leaves out the literal's terminating NUL, so c == 0 is no separator; it is refused
    // for not being visible.
    const bool separator = std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(isTchar(static_cast<unsigned char>(c)), visible && !separator) << c;
  }
}

TEST(Syntax, TrimAndLists) {
  EXPECT_EQ(trimOws(" \t a b \t"), "a b");
  EXPECT_EQ(trimOws("\t"), "");
  EXPECT_EQ(trimOws("\r a\n"), "\r a\n");  // only spaces and tabs are whitespace here
  struct Case {
    std::string list;
    std::vector<std::string> items;
  } cases[] = {
      {"a", {"a"}}, {"", {""}}, {" a , b ,c", {"a", "b", "c"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}},
      {"\tkeep-alive,\tUpgrade", {"keep-alive", "Upgrade"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    forEachListItem(c.list, [&](std::string_view item) { got.emplace_back(item); });
    EXPECT_EQ(got, c.items) << c.list;
  }
  std::vector<std::string> pairs;
  // Only the given separator splits: the comma stays inside "b=2,3", and the final semicolon
  // leaves one empty item.
  forEachItem("a=1; b=2,3 ;", ';', [&](std::string_view item) { pairs.emplace_back(item); });
  EXPECT_EQ(pairs, (std::vector<std::string>{"a=1", "b=2,3", ""}));
  EXPECT_TRUE(listHasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(listHasToken("CLOSE", "close"));
  // Items are compared whole, so "close" inside a longer word does not count.
  EXPECT_FALSE(listHasToken("closed, x-close", "close"));
  EXPECT_FALSE(listHasToken("", "close"));
}

}  // namespace
}  // namespace http
