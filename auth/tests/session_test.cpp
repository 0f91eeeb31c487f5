/*
 * Exercises the session cookie from its base64 alphabet up to the Set-Cookie line, with a clock
 * the tests set by hand. Encoded text is base64url of time|values|MAC, where the values are JSON
 * in a base64url layer of their own and the MAC also covers the cookie name. Tests either let the
 * store encode and then alter the text or the clock, or build a correctly signed value from chosen
 * parts to get past the signature check. The later tests go through requests and response headers,
 * where a session is looked up once per request, changed in place and then saved.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/crypto/hmac_sha256.h"
#include "lib/http/testing.h"

namespace auth {
namespace {

constexpr int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kThirtyDays = 2592000;
const std::string kKey = "0123456789abcdefghijklm";

// The store's clock reads through the pointer on each call, so a test moves time by assigning to
// its own variable. That variable must outlive the store.
SessionStore storeAt(int64_t* now, std::string key = kKey) {
  auto store = SessionStore::create(std::move(key), {}, [now] { return *now; });
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

// A cookie value signed the way the store signs, from parts chosen by the
// test, to reach the checks that come after the signature.
std::string forge(std::string_view name, std::string_view t, std::string_view v, std::string key = kKey) {
  // The MAC itself is checked against published test vectors in crypto_test.
  std::string msg = std::string(name) + "|" + std::string(t) + "|" + std::string(v);
  // The name goes into the signed text but not into the returned value, so a reader has to supply
  // the name itself to check the MAC.
  std::string mac = crypto::HmacSha256::create(key).value().sign({msg});
  return base64UrlEncode(std::string(t) + "|" + std::string(v) + "|" + mac);
}

// The strict spellings matter to the signature. In "Zg==" the second character carries only two
// data bits; "Zh==" differs just in the four spare bits, so a lenient decoder would return the
// same byte for both, and an altered cookie could still match its MAC.
TEST(Base64Url, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}, {std::string("\0\0", 2), "AAA="},
  };
  for (auto& [raw, enc] : cases) {
    EXPECT_EQ(base64UrlEncode(raw), enc);
    EXPECT_EQ(base64UrlDecode(enc), raw) << enc;
  }
  // Exactly one accepted spelling per value.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "+/8=", "Zm 9v", "Zm9v\n", "Zm=v"})
    EXPECT_FALSE(base64UrlDecode(bad)) << bad;
}

TEST(SessionStore, RefusesAnEmptyKey) { EXPECT_FALSE(SessionStore::create("").ok()); }

TEST(SessionCodec, RoundTrip) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  // Keys and values containing "|" are included because that is also the separator of the outer
  // text. The inner base64 layer keeps them from being taken for one.
  const SessionValues cases[] = {
      {},
      {{"user_id", "42"}, {"user_name", "somchai"}, {"full_name", "สมชาย ใจดี"}},
      {{"", ""}, {"a|b", "c|d"}, {"quote\"", "back\\slash"}, {"nl\n", "\x01\x7f"}, {"{}", "[]"}},
  };
  for (const auto& values : cases) {
    auto value = store.encode(sessionCookieName, values);
    ASSERT_TRUE(value.ok());
    auto back = store.decode(sessionCookieName, *value);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, values);
  }
}

// The values travel as compact JSON, keys in order, with only what JSON
// demands escaped (quote, backslash, control characters).
TEST(SessionCodec, ValuesAreWrittenAsCompactJson) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  // Input order differs from output order in the second case: user_name is given first but
  // expected last. Byte 0x7f stays as it is, since JSON demands escapes only below 0x20, for the
  // quote and for the backslash.
  const std::pair<SessionValues, std::string> cases[] = {
      {{}, "{}"},
      {{{"user_name", "somchai"}, {"full_name", "สมชาย ใจดี"}, {"user_id", "42"}},
       R"({"full_name":"สมชาย ใจดี","user_id":"42","user_name":"somchai"})"},
      {{{"a", "x\x7f|{}"}}, "{\"a\":\"x\x7f|{}\"}"},
      {{{"q\"", "b\\"}, {"c", "\n\t\x01"}}, R"({"c":"\n\t\u0001","q\"":"b\\"})"},
  };
  for (const auto& [values, json] : cases) {
    auto value = store.encode(sessionCookieName, values);
    ASSERT_TRUE(value.ok());
    std::string outer = base64UrlDecode(*value).value();
    // Search from the left for just two bars: the MAC comes last and its bytes are not base64
    // here, so a bar may turn up inside it.
    size_t bar1 = outer.find('|'), bar2 = outer.find('|', bar1 + 1);
    EXPECT_EQ(base64UrlDecode(outer.substr(bar1 + 1, bar2 - bar1 - 1)), json);
  }
}

TEST(SessionCodec, EveryAlteredCharacterIsRejected) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  // Names of these lengths give outer values with no, one and two "=".
  std::set<size_t> paddings;
  // Three more name bytes add one group of four characters to the inner base64. The outer text
  // grows by 4 bytes, which moves its length modulo 3 by one, so three such names meet each
  // padding case.
  for (std::string name : {"a", "abcd", "abcdefg"}) {
    auto value = store.encode(sessionCookieName, {{"user_id", "42"}, {"user_name", name}, {"full_name", "b c"}});
    ASSERT_TRUE(value.ok());
    const std::string& v = *value;
    // For a text ending in "==", the last other character is at size - 3, giving size - (size - 3)
    // - 1 = 2. Without padding the result is 0.
    paddings.insert(v.size() - v.find_last_not_of('=') - 1);
    for (size_t i = 0; i < v.size(); ++i) {
      for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=+/.")) {
        // Putting the same character back leaves the cookie intact, and it would rightly be
        // accepted.
        if (v[i] == c) continue;
        std::string altered = v;
        altered[i] = c;
        EXPECT_FALSE(store.decode(sessionCookieName, altered).ok()) << v << " position " << i << " -> " << c;
      }
    }
    // Four characters are one whole base64 group, so the shortened text is still well-formed
    // base64 and must be refused for its content. The appended group in the next check decodes too
    // when the value has no padding, adding three bytes after the MAC.
    EXPECT_FALSE(store.decode(sessionCookieName, v.substr(0, v.size() - 4)).ok());
    EXPECT_FALSE(store.decode(sessionCookieName, v + "AAAA").ok());
  }
  // Guards the choice of names: if the format changes and a padding case is no longer reached,
  // this fails instead of the loop quietly covering less.
  EXPECT_EQ(paddings, (std::set<size_t>{0, 1, 2}));
}

TEST(SessionCodec, NameAndKeyAreBound) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  auto value = store.encode(sessionCookieName, {{"user_id", "42"}});
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(store.decode("other-session", *value).ok());
  SessionStore otherKey = storeAt(&now, "another key");
  EXPECT_FALSE(otherKey.decode(sessionCookieName, *value).ok());
}

TEST(SessionCodec, AcceptedFromSigningUntilThirtyDaysLater) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  auto value = store.encode(sessionCookieName, {{"user_id", "42"}});
  ASSERT_TRUE(value.ok());
  // Both ends are inclusive. With a lifetime of 2592000 seconds, an age of exactly 2592000 passes
  // and 2592001 does not; a stamp ahead of the clock by exactly kMaxClockSkew passes and one
  // second more does not.
  const std::pair<int64_t, bool> cases[] = {
      {kNow, true},
      {kNow + kThirtyDays - 1, true},
      {kNow + kThirtyDays, true},
      {kNow + kThirtyDays + 1, false},
      // Signed by a server whose clock is ahead: within the tolerated skew
      // only, so a forged stamp far ahead cannot make a cookie last for ever.
      {kNow - kMaxClockSkew, true},
      {kNow - kMaxClockSkew - 1, false},
      {kNow - 1000000, false},
  };
  for (auto [at, accepted] : cases) {
    now = at;
    EXPECT_EQ(store.decode(sessionCookieName, *value).ok(), accepted) << at - kNow;
  }
}

TEST(SessionCodec, LengthLimit) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  // The longest value that still fits, and one more byte.
  size_t fits = 0;
  // The range has to straddle the limit. If kMaxCookieValue changes, move it: with no fitting
  // length fits stays 0, and with all of them fitting the check of fits + 3 below fails.
  for (size_t n = 2100; n < 2400; ++n)
    if (store.encode(sessionCookieName, {{"k", std::string(n, 'x')}}).ok()) fits = n;
  ASSERT_GT(fits, 0u);
  auto longest = store.encode(sessionCookieName, {{"k", std::string(fits, 'x')}});
  ASSERT_TRUE(longest.ok());
  EXPECT_LE(longest->size(), kMaxCookieValue);
  // Sizes move in steps. Three more bytes add 4 inner characters, and those add 4 or 8 outer ones,
  // so the longest value that fits lies less than 8 below the limit.
  EXPECT_GT(longest->size(), kMaxCookieValue - 8);
  EXPECT_TRUE(store.decode(sessionCookieName, *longest).ok());
  EXPECT_FALSE(store.encode(sessionCookieName, {{"k", std::string(fits + 3, 'x')}}).ok());

  // Too long to read, whatever it holds.
  std::string signedLong = forge(sessionCookieName, std::to_string(kNow), base64UrlEncode("{\"k\":\"" + std::string(3100, 'x') + "\"}"));
  EXPECT_GT(signedLong.size(), kMaxCookieValue);
  // Signature, time and JSON are all in order here, which leaves the length as the reason for
  // refusal.
  EXPECT_FALSE(store.decode(sessionCookieName, signedLong).ok());
}

TEST(SessionCodec, GarbageInEveryPart) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  const std::string t = std::to_string(kNow);
  const std::string v = base64UrlEncode("{\"user_id\":\"42\"}");
  // The control case: with these parts unchanged the forged value is accepted, so a refusal below
  // is due to the one part that was altered.
  ASSERT_TRUE(store.decode(sessionCookieName, forge(sessionCookieName, t, v)).ok());

  // The unsigned entries must fail before or at the MAC check; those made by forge under the right
  // name carry a valid MAC and test the parsing behind it. The large time exceeds the int64_t
  // maximum of 9223372036854775807.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not base64", "!!!!"},
      {"standard alphabet", "ab+/"},
      {"no separator", base64UrlEncode("12345")},
      {"one separator", base64UrlEncode(t + "|" + v)},
      {"short mac", base64UrlEncode(t + "|" + v + "|" + std::string(31, 'm'))},
      {"empty time", forge(sessionCookieName, "", v)},
      {"time with letters", forge(sessionCookieName, t + "x", v)},
      {"time with plus", forge(sessionCookieName, "+" + t, v)},
      {"time too large", forge(sessionCookieName, "99999999999999999999", v)},
      {"time with blank", forge(sessionCookieName, " " + t, v)},
      {"values not base64", forge(sessionCookieName, t, "{}")},
      {"values padded wrong", forge(sessionCookieName, t, "e30")},
      {"values not JSON", forge(sessionCookieName, t, base64UrlEncode("user_id=42"))},
      {"values an array", forge(sessionCookieName, t, base64UrlEncode("[\"42\"]"))},
      {"value a number", forge(sessionCookieName, t, base64UrlEncode("{\"user_id\":42}"))},
      {"value null", forge(sessionCookieName, t, base64UrlEncode("{\"user_id\":null}"))},
      {"trailing bytes", forge(sessionCookieName, t, base64UrlEncode("{}x"))},
      {"invalid UTF-8", forge(sessionCookieName, t, base64UrlEncode("{\"a\":\"\xff\"}"))},
      {"signed under another name", forge("other", t, v)},
  };
  for (const auto& [what, value] : cases) EXPECT_FALSE(store.decode(sessionCookieName, value).ok()) << what;

  // A negative time stamp is a number; it is simply long expired.
  auto negative = store.decode(sessionCookieName, forge(sessionCookieName, "-5", v));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().text, "session cookie has expired");
}

// The values as the store writes them are read directly; any other JSON
// object of strings still reads the same, and the same texts are refused.
TEST(SessionCodec, ValuesReadAlikeWhateverTheirSpelling) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  const std::string t = std::to_string(kNow);
  // Signs whatever JSON it is given, so the text gets as far as the JSON reader.
  auto read = [&](const std::string& json) {
    return store.decode(sessionCookieName, forge(sessionCookieName, t, base64UrlEncode(json)));
  };
  // Covers blanks, escapes and a repeated key, where the last value wins: "a" given as 1 and then
  // 2 reads as 2.
  const std::pair<std::string, SessionValues> accepted[] = {
      {"{}", {}},
      {"{\"a\":\"1\",\"b\":\"\"}", {{"a", "1"}, {"b", ""}}},
      {"{ \"a\" : \"1\" }", {{"a", "1"}}},
      {"{\"a\":\"1\"} ", {{"a", "1"}}},
      {"{\"a\":\"x\\u0e01\\n\"}", {{"a", "x\u0e01\n"}}},
      {"{\"a\":\"1\",\"a\":\"2\"}", {{"a", "2"}}},
      {"{\"n\":\"สมชาย \xf0\x9f\x98\x80 \x7f\"}", {{"n", "สมชาย \xf0\x9f\x98\x80 \x7f"}}},
  };
  for (const auto& [json, values] : accepted) {
    auto got = read(json);
    ASSERT_TRUE(got.ok()) << json;
    EXPECT_EQ(*got, values) << json;
  }
  // The byte sequences are, in order, an overlong form, a surrogate, a code point above U+10FFFF
  // and a cut-off character. After them come a raw control character and two syntax errors.
  for (const char* json : {"{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}",
                           "{\"a\":\"\xe0\xb8\"}", "{\"a\":\"tab\there\"}", "{\"a\":\"1\",}", "{\"a\"}"})
    EXPECT_FALSE(read(json).ok()) << json;
}

// Each string becomes a Cookie header of its own, so a test can place cookies within one header or
// across several.
http::Request withCookies(std::initializer_list<std::string> cookieHeaders) {
  http::Request r;
  r.method = "GET";
  for (auto& h : cookieHeaders) r.header.add("Cookie", h);
  return r;
}

TEST(SessionStore, GetReadsTheFirstCookieAndCachesPerRequest) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  std::string good = *store.encode(sessionCookieName, {{"user_id", "42"}});
  std::string name(sessionCookieName);

  auto none = withCookies({"other=1"});
  // A missing cookie is no error: the caller gets a new, empty session.
  auto a = store.get(none);
  EXPECT_TRUE(a.session->isNew);
  EXPECT_FALSE(a.error);
  EXPECT_TRUE(a.session->values.empty());
  EXPECT_EQ(a.session->name, sessionCookieName);

  auto ok = withCookies({"x=1; " + name + "=" + good, name + "=garbage"});
  auto b = store.get(ok);
  EXPECT_FALSE(b.session->isNew);
  EXPECT_FALSE(b.error);
  EXPECT_EQ(b.session->get("user_id"), "42");
  // An absent key reads as an empty string, so get cannot tell it from a key stored with an empty
  // value.
  EXPECT_EQ(b.session->get("missing"), "");

  // The same object again within the request: a change is seen by later readers.
  b.session->values["user_id"] = "7";
  auto again = store.get(ok);
  EXPECT_EQ(again.session.get(), b.session.get());
  // requestSession shares the lookup kept for the request, so it sees the 7 although the cookie
  // still says 42.
  EXPECT_EQ(requestSession(store, ok)->get("user_id"), "7");
  // A new request reads the cookie afresh.
  auto fresh = withCookies({name + "=" + good});
  EXPECT_EQ(requestSession(store, fresh)->get("user_id"), "42");

  // The first cookie of the name counts, even when a later one is good.
  auto badFirst = withCookies({name + "=garbage", name + "=" + good});
  auto c = store.get(badFirst);
  // A cookie that cannot be read still yields a usable empty session; the error comes beside it,
  // not in its place.
  EXPECT_TRUE(c.session->isNew);
  EXPECT_TRUE(c.session->values.empty());
  ASSERT_TRUE(c.error);
  EXPECT_TRUE(store.get(badFirst).error);  // the cached lookup keeps its error
}

TEST(SessionStore, SaveWritesTheCookie) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  http::Request r = withCookies({});
  auto session = requestSession(store, r);
  session->values["user_id"] = "42";

  http::testing::MemoryTransport transport;
  http::ResponseWriter w(transport, {});
  ASSERT_TRUE(store.save(w, *session).ok());
  auto cookies = w.header().values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  std::string_view line = cookies[0];
  std::string prefix = std::string(sessionCookieName) + "=";
  ASSERT_TRUE(line.starts_with(prefix));
  size_t semi = line.find(';');
  std::string value(line.substr(prefix.size(), semi - prefix.size()));
  // Expires follows the store's clock, which makes the text predictable: 1 January plus 30 days is
  // 31 January. Browsers accept SameSite=None only together with Secure.
  EXPECT_EQ(line.substr(semi), "; Path=/; Expires=Sat, 31 Jan 2026 00:00:00 GMT; Max-Age=2592000; Secure; SameSite=None; HttpOnly");
  auto back = store.decode(sessionCookieName, value);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (SessionValues{{"user_id", "42"}}));
}

TEST(SessionStore, SaveWithNegativeMaxAgeDeletes) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  http::Request r = withCookies({});
  auto session = requestSession(store, r);
  session->values["user_id"] = "42";
  // A negative age drops the values set above: the cookie is written empty, with Max-Age=0 and an
  // Expires date in the past.
  session->options.maxAge = -1;
  EXPECT_EQ(store.options().maxAge, kThirtyDays);  // the session has its own copy

  http::testing::MemoryTransport transport;
  http::ResponseWriter w(transport, {});
  ASSERT_TRUE(store.save(w, *session).ok());
  EXPECT_EQ(w.header().get("Set-Cookie"),
            "tavin-session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None; HttpOnly");
}

TEST(SessionStore, SaveFailsCleanly) {
  int64_t now = kNow;
  SessionStore store = storeAt(&now);
  http::Request r = withCookies({});
  auto session = requestSession(store, r);
  for (auto& [k, v] : std::initializer_list<std::pair<std::string, std::string>>{
           {"big", std::string(5000, 'x')}, {"latin1", "caf\xe9"}}) {
    // Replaces the whole map, so each failure belongs to one pair: the first is too long for a
    // cookie, the second is not valid UTF-8. A failed save must leave no header behind.
    session->values = {{k, v}};
    http::testing::MemoryTransport transport;
    http::ResponseWriter w(transport, {});
    EXPECT_FALSE(store.save(w, *session).ok()) << k;
    EXPECT_FALSE(w.header().has("Set-Cookie")) << k;
  }
}

}  // namespace
}  // namespace auth
