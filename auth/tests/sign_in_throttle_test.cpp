// The throttle's policy with small numbers and a clock of its own.
#include "auth/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/client_address.h"
#include "lib/http/message/headers.h"

namespace auth {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::nullopt;

// Addresses: 2 free, then 100, 200, 400 ms (cap); names: 3 free, then 100,
// 200 ms (cap); counts forgotten 10 s after the last failure.
SignInThrottleOptions small(size_t capacity = 100) {
  return {{2, 10s, 100ms, 400ms}, {3, 10s, 100ms, 200ms}, capacity, capacity};
}

const ThrottleClock::time_point t0{};

TEST(SignInThrottle, DelaysByFailureCount) {
  const ThrottleLimits l{2, 10s, 100ms, 400ms};
  const milliseconds want[] = {0ms, 0ms, 100ms, 200ms, 400ms, 400ms, 400ms};
  for (unsigned n = 0; n < std::size(want); ++n) EXPECT_EQ(throttleDelay(l, n), want[n]) << n;
  EXPECT_EQ(throttleDelay(l, 4000000000u), 400ms);  // no overflow
}

TEST(SignInThrottle, OneClientGuessingOneAfterAnother) {
  SignInThrottle t(small());
  // Each attempt comes as soon as the one before was answered; the name's
  // own delays are shorter than the address's, so the address's decide.
  struct Step {
    milliseconds wait;
    bool addressStarts, nameStarts;
  } steps[] = {{0ms, false, false}, {0ms, false, false}, {100ms, true, false}, {200ms, false, true},
               {400ms, false, false}, {400ms, false, false}};
  auto now = t0;
  for (const auto& s : steps) {
    ThrottleDecision d = t.attempt("10.0.0.1", "somchai", now);
    EXPECT_FALSE(d.refused);
    EXPECT_EQ(d.wait, s.wait);
    EXPECT_EQ(d.addressStartsWaiting, s.addressStarts);
    EXPECT_EQ(d.nameStartsWaiting, s.nameStarts);
    now += d.wait + 1ms;
  }
}

TEST(SignInThrottle, ManyAtOnceFromOneAddressAreCheckedOneAfterAnotherOrRefused) {
  SignInThrottle t(small());
  std::vector<std::pair<milliseconds, bool>> got;
  for (int i = 0; i < 6; ++i) {
    ThrottleDecision d = t.attempt("10.0.0.1", std::nullopt, t0);
    got.emplace_back(d.wait, d.refused);
  }
  // 2 free, then 100 ms; the next would be checked 300 ms after, the one
  // after that 700 ms: past the cap, refused (and not counted).
  std::vector<std::pair<milliseconds, bool>> want = {{0ms, false},   {0ms, false},  {100ms, false},
                                                     {300ms, false}, {0ms, true},   {0ms, true}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.attempt("10.0.0.1", nullopt, t0).retryAfter, 300ms);
  // Once those have been checked, the next waits the delay of 2 failures more.
  EXPECT_EQ(t.attempt("10.0.0.1", nullopt, t0 + 300ms).wait, 400ms);
}

TEST(SignInThrottle, WindowExpiryAndSuccessClear) {
  SignInThrottle t(small());
  for (int i = 0; i < 3; ++i) t.attempt("10.0.0.1", "malee", t0 + i * 1s);
  EXPECT_EQ(t.attempt("10.0.0.1", "malee", t0 + 3s).wait, 200ms);
  // 10 s after the last failure the count is gone.
  EXPECT_EQ(t.attempt("10.0.0.1", "malee", t0 + 13s + 200ms).wait, 0ms);
  for (int i = 0; i < 3; ++i) t.attempt("10.0.0.1", "malee", t0 + 14s);
  EXPECT_GT(t.attempt("10.0.0.2", "Malee  ", t0 + 15s).wait, 0ms);  // the name's count, whatever its case
  // A success clears its address and its name, and nothing else.
  t.attempt("10.0.0.3", nullopt, t0 + 15s);
  t.attempt("10.0.0.3", nullopt, t0 + 15s);
  t.succeeded("10.0.0.1", "MALEE");
  EXPECT_EQ(t.attempt("10.0.0.1", "malee", t0 + 16s).wait, 0ms);
  EXPECT_GT(t.attempt("10.0.0.3", nullopt, t0 + 16s).wait, 0ms);
}

TEST(SignInThrottle, ANameIsSlowedForEveryoneButNeverQueuedNorRefused) {
  SignInThrottle t(small());
  // Guesses at one name from many addresses, all at once.
  for (int i = 0; i < 20; ++i) t.attempt("10.0.1." + std::to_string(i), "somchai", t0);
  // The person, from a clean address: waits the name's cap, no more.
  ThrottleDecision d = t.attempt("10.0.0.9", "somchai", t0);
  EXPECT_FALSE(d.refused);
  EXPECT_EQ(d.wait, 200ms);
  // Another name from a guessing address: only the address's own count.
  EXPECT_EQ(t.attempt("10.0.1.0", "malee", t0 + 1s).wait, 0ms);
}

TEST(SignInThrottle, TheTablesStayBounded) {
  SignInThrottle t(small(8));
  // A guesser being slowed down...
  for (int i = 0; i < 3; ++i) t.attempt("10.0.0.1", "victim", t0);
  // ...then a spray of new addresses and names.
  for (int i = 0; i < 1000; ++i) t.attempt("10.1." + std::to_string(i), "n" + std::to_string(i), t0 + 1s);
  EXPECT_LE(t.addressesKept(), 8u);
  EXPECT_LE(t.namesKept(), 8u);
  // The ones with the most failures were kept: the guesser is still slowed.
  EXPECT_GT(t.attempt("10.0.0.1", nullopt, t0 + 1s).wait, 0ms);
  // Counts that are over make room first.
  EXPECT_EQ(t.attempt("10.2.0.1", nullopt, t0 + 60s).wait, 0ms);
  EXPECT_EQ(t.addressesKept(), 1u);
}

TEST(ClientAddress, ConnectionOrTrustedProxy) {
  const std::vector<std::string> proxies = parseAddressList(" 10.0.0.5, ,::1");
  EXPECT_EQ(proxies, (std::vector<std::string>{"10.0.0.5", "::1"}));
  struct Case {
    const char* remote;
    std::vector<const char*> xff;
    const char* want;
  } cases[] = {
      {"192.168.1.7:5000", {}, "192.168.1.7"},
      {"192.168.1.7:5000", {"1.2.3.4"}, "192.168.1.7"},              // not from a proxy: ignored
      {"10.0.0.5:5000", {}, "10.0.0.5"},                            // from the proxy, nothing said
      {"10.0.0.5:5000", {"1.2.3.4"}, "1.2.3.4"},
      {"10.0.0.5:5000", {"6.6.6.6, 1.2.3.4"}, "1.2.3.4"},           // the client's own say is left of it
      {"10.0.0.5:5000", {"6.6.6.6", "1.2.3.4 , 10.0.0.5"}, "1.2.3.4"},  // every line; trusted hops skipped
      {"[::1]:80", {"2001:db8::7"}, "2001:db8::7"},
      {"[::ffff:10.0.0.5]:80", {"1.2.3.4"}, "1.2.3.4"},             // IPv4 on a dual socket
      {"[::ffff:192.168.1.7]:80", {"1.2.3.4"}, "192.168.1.7"},
      {"10.0.0.5:5000", {"1.2.3.4, unknown"}, "10.0.0.5"},          // garbage where the proxy writes
  };
  for (const auto& c : cases) {
    http::Headers h;
    for (const char* v : c.xff) h.add("X-Forwarded-For", v);
    EXPECT_EQ(clientAddress(c.remote, h, proxies), c.want) << c.remote;
    EXPECT_EQ(clientAddress(c.remote, h, {}), std::string(addressOf(c.remote))) << c.remote;
  }
}

}  // namespace
}  // namespace auth
