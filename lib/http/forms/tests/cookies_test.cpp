/*
 * Checks cookie writing against exact header text and cookie reading against lists of pairs. Most
 * tests are tables, where one row holds an input and the expected result. The last test instead
 * walks byte values through long values and compares the parser with a plain restatement of its
 * rule.
 */
#include "lib/http/forms/cookies.h"

#include <gtest/gtest.h>

namespace http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A cookie with the other attributes at their defaults, so a test sets just the ones it is about.
Cookie named(std::string name, std::string value) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  return c;
}

TEST(SetCookie, Bytes) {
  struct Case {
    Cookie cookie;
    std::string want;
  };
  Cookie session = named("tavin-session", "abc=");
  session.path = "/";
  session.expires = 1767225600;
  // 30 days: 30 * 86400 seconds.
  session.maxAge = 2592000;
  session.secure = true;
  session.sameSite = SameSite::kNone;
  session.httpOnly = true;
  // The usual way to delete a cookie: same name and path, an expiry in the past, and a negative
  // maxAge, which is written as Max-Age=0.
  Cookie deleted = session;
  deleted.value = "";
  deleted.expires = 1;
  deleted.maxAge = -1;
  Cookie all = named("a", "1");
  all.path = "/x";
  all.domain = "example.com";
  all.httpOnly = true;
  all.sameSite = SameSite::kLax;
  Cookie bare = named("b", "");
  bare.sameSite = SameSite::kStrict;
  const Case cases[] = {
      {session,
       "tavin-session=abc=; Path=/; Expires=Thu, 01 Jan 2026 00:00:00 GMT; Max-Age=2592000; Secure; SameSite=None; HttpOnly"},
      {deleted, "tavin-session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None; HttpOnly"},
      {all, "a=1; Path=/x; Domain=example.com; SameSite=Lax; HttpOnly"},
      {bare, "b=; SameSite=Strict"},
  };
  for (const auto& c : cases) {
    auto got = formatSetCookie(c.cookie);
    // Must be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SetCookie, RefusesBytesThatWouldBreakTheHeader) {
  Cookie badPath = named("a", "1");
  badPath.path = "/; HttpOnly";
  Cookie badDomain = named("a", "1");
  badDomain.domain = "x\ny";
  // The writer is stricter than the reader: a space inside a value or quotes around it are refused
  // here, though parseCookieHeader accepts both.
  const Cookie bad[] = {
      named("", "1"), named("a b", "1"), named("a=", "1"), named("a", "1; Domain=evil"),
      named("a", "x\r\nSet-Cookie: b=2"), named("a", "sp ace"), named("a", "\"q\""), badPath, badDomain,
  };
  for (const auto& c : bad) EXPECT_FALSE(formatSetCookie(c).ok()) << c.name << "=" << c.value;
}

TEST(CookieHeader, Parse) {
  struct Case {
    std::string header;
    Pairs want;
  };
  // The first "=" splits a pair, so "a=x=y==" keeps the rest in its value. A lone opening quote is
  // not stripped and then fails as a value byte. A bad pair is dropped by itself, and the b=2
  // after it shows that reading goes on.
  const Case cases[] = {
      {"a=1", {{"a", "1"}}},
      {"a=1; b=2;c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"  a = 1 ;\tb=2  ", {{"a", "1"}, {"b", "2"}}},
      {"a=\"quoted\"", {{"a", "quoted"}}},
      {"a=\"\"", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"a=x=y==", {{"a", "x=y=="}}},
      {"noequals; b=2", {{"b", "2"}}},
      {"=1; b=2", {{"b", "2"}}},
      {"bad name=1; b=2", {{"b", "2"}}},
      {"a=\"open; b=2", {{"b", "2"}}},
      {"a=back\\slash; b=2", {{"b", "2"}}},
      {"a=\x01; b=2", {{"b", "2"}}},
      {"a=caf\xc3\xa9; b=2", {{"b", "2"}}},
      {"a=in side,comma; b=2", {{"a", "in side,comma"}, {"b", "2"}}},
      {"a=1;; ;b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1; a=2", {{"a", "1"}, {"a", "2"}}},
      {"", {}},
      {";", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCookieHeader(c.header), c.want) << c.header;
}

TEST(CookieHeader, SeveralHeadersAndFirstMatch) {
  Headers h;
  h.add("Cookie", "x=1; s=first");
  h.add("Accept", "*/*");
  // The lower-case field name shows that header names match in any case, unlike cookie names.
  h.add("cookie", "s=second; y=2");
  EXPECT_EQ(readCookies(h), (Pairs{{"x", "1"}, {"s", "first"}, {"s", "second"}, {"y", "2"}}));
  EXPECT_EQ(findCookie(h, "s"), "first");
  // y stands in the second Cookie header, so the search must go past the first.
  EXPECT_EQ(findCookie(h, "y"), "2");
  EXPECT_EQ(findCookie(h, "S"), std::nullopt);  // names are case-sensitive
  EXPECT_EQ(findCookie(Headers{}, "s"), std::nullopt);
}

// Cookie values are checked sixteen bytes at a time: every byte value, at
// every place around a block's edges, must get the answer of the rule
// (cookie octets pass; space and comma only inside the value).
TEST(CookieHeader, EveryByteAtEveryPlaceOfALongValue) {
  // Lengths just below, at and above one and two blocks of 16, so that both the block check and
  // the byte-by-byte rest meet the odd byte.
  for (size_t len : {15u, 16u, 17u, 32u, 33u}) {
    for (size_t pos = 0; pos < len; ++pos) {
      for (int b = 0; b < 256; ++b) {
        if (b == ';' || b == ' ' || b == '\t') {
          continue;  // separators and trimmed space: other rules
        }
        std::string value(len, 'v');
        value[pos] = static_cast<char>(b);
        const bool octet = b >= 0x21 && b <= 0x7e && b != '"' && b != ',' && b != '\\';
        // With length 15, a comma at 13 is inside and passes, while at 0 or 14 it is at an edge
        // and drops the pair.
        const bool allowed = octet || (b == ',' && pos > 0 && pos + 1 < len);
        // The "=" byte needs no exception: the pair is split at the one after n, so later ones
        // belong to the value.
        const Pairs got = parseCookieHeader("n=" + value);
        EXPECT_EQ(got.size(), allowed ? 1u : 0u) << "byte " << b << " at " << pos << " of " << len;
      }
    }
  }
}

}  // namespace
}  // namespace http
