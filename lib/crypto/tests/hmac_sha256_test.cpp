/*
 * Checks HMAC-SHA256 signing against published answers and constantTimeEqual against a table of
 * pairs. The signing tests build a keyed object through signer, call sign on it with one or more
 * pieces, and compare either the hex text or the raw bytes. One object then serves many
 * signatures, first in sequence and then from eight threads at once.
 */
#include "lib/crypto/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace crypto {
namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, so a byte such as 0xb0 gives the indexes 11 and 0 ("b0"); a negative char
  // would index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

HmacSha256 signer(std::string_view key) {
  auto made = HmacSha256::create(key);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// RFC 4231's test cases 1, 2, 3 and 6 (a key longer than a block), and the
// empty key with the empty message.
TEST(HmacSha256, KnownAnswers) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  // A failed sign returns an empty string, whose hex is empty too and so matches none of these
  // MACs.
  for (const auto& c : cases) EXPECT_EQ(hex(signer(c.key).sign({c.data})), c.mac) << c.data;
}

// The keyed state is copied, never used up: pieces give the MAC of their
// concatenation, and signing again gives the same answer.
TEST(HmacSha256, PiecesAndRepeatedUse) {
  auto mac = signer("Jefe");
  const std::string whole = hex(mac.sign({"what do ya want for nothing?"}));
  // The empty piece adds no bytes, so the four pieces hash as the single string above.
  EXPECT_EQ(hex(mac.sign({"what do ", "", "ya want", " for nothing?"})), whole);
  EXPECT_EQ(hex(mac.sign({"what do ya want for nothing?"})), whole);
  EXPECT_NE(hex(mac.sign({"what do ya want for nothing!"})), whole);
}

TEST(HmacSha256, SharedBetweenThreads) {
  auto mac = signer("a session key of 23 char");
  const std::string expected = mac.sign({"tavin-session", "|", "1700000000", "|", "e30="});
  std::vector<std::thread> threads;
  // One counter per thread, so the threads need no lock; they are read only after the joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (mac.sign({"tavin-session", "|", "1700000000", "|", "e30="}) != expected) ++wrong[t];
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ConstantTimeEqual, Cases) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Lengths are given where a NUL is inside, since a bare literal would end there. The last pair
  // differs only in length.
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0c", 3), std::string("a\0c", 3), true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {std::string("a\0", 2), "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace crypto
