/*
 * Checks path cleaning, escaping and query parsing against fixed strings, among them inputs that
 * must come back unchanged and ones with broken escapes.
 */
#include "lib/http/message/url.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Url, CleanPath) {
  struct Case {
    // An unrooted path keeps a ".." it cannot resolve, so "a/../.." gives "..", while at the root
    // it vanishes and "/a/../.." gives "/".
    std::string in, out;
  } cases[] = {
      {"", "."},         {"/", "/"},         {"a/../..", ".."},   {"/a/../..", "/"},
      {"a//b/./c/", "a/b/c"}, {"/a/b/../c", "/a/c"}, {"../x", "../x"}, {"/..", "/"},
      // Already clean, and the near misses of that shortcut.
      {"/a/b", "/a/b"},  {"/a/..b", "/a/..b"}, {"/.a/b.", "/.a/b."}, {"/a/b/", "/a/b"},
      {"/a/.", "/a"},    {"/.", "/"},          {"//", "/"},         {"/a//b", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(Url, Escaping) {
  EXPECT_EQ(escapePath("/a b/ไ?#%"), "/a%20b/%E0%B9%84%3F%23%25");
  EXPECT_EQ(escapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  for (std::string_view same : {"", "/", "/assets/app-1.2_x~.css", "/$&+,:;=@"}) EXPECT_TRUE(escapesToItself(same)) << same;
  // The NUL case needs its length of 2, or the view would end after the slash and escape to
  // itself.
  for (std::string_view other : {std::string_view("/a%41"), std::string_view("/a b"), std::string_view("/ไ"),
                                 std::string_view("/?"), std::string_view("/#"), std::string_view("/\0", 2)})
    EXPECT_FALSE(escapesToItself(other)) << other;
  EXPECT_EQ(queryEscape("a b&c=ไ"), "a+b%26c%3D%E0%B9%84");
  EXPECT_EQ(percentDecode("%41%zz"), std::nullopt);
  EXPECT_EQ(percentDecode("%4"), std::nullopt);
  EXPECT_EQ(percentDecode("a+%2F"), "a+/");
}

TEST(Url, Query) {
  bool ok = true;
  // "bad=%zz" does not decode and "x;y=1" holds a semicolon: each is dropped and clears ok, while
  // the other pairs are kept.
  Values v = parseQuery("pr_code=13&pr_code=30&name=a+b%21&empty=&flag&bad=%zz&x;y=1", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(v.first("pr_code"), "13");
  EXPECT_EQ(v.get("name"), "a b!");
  EXPECT_EQ(v.first("empty"), "");
  EXPECT_EQ(v.first("flag"), "");
  EXPECT_FALSE(v.has("bad"));
  EXPECT_FALSE(v.has("x"));
  EXPECT_EQ(v.all("pr_code").size(), 2u);
}

}  // namespace
}  // namespace http
