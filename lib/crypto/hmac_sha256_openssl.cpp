// HMAC-SHA256 with OpenSSL's SHA-256 (RFC 2104). The key's inner and outer
// hash states are worked out once; a signature copies the two small states
// (plain structures, no allocation) and hashes only the message and the inner
// digest. OpenSSL 3 lists these SHA-256 calls as superseded by its EVP
// interface, but EVP's provider dispatch and context copies cost more than
// the hashing of a cookie-sized message, so the direct calls are used here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

#include "lib/crypto/hmac_sha256.h"

namespace crypto {

struct HmacSha256::Keyed {
  SHA256_CTX inner, outer;
};

base::Result<HmacSha256> HmacSha256::create(std::string_view key) {
  constexpr size_t kBlock = 64;
  unsigned char k[kBlock] = {};
  if (key.size() > kBlock) {
    // A key longer than a block is replaced by its digest.
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), k);
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  unsigned char ipad[kBlock], opad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) {
    ipad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
    opad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
  }
  auto keyed = std::make_shared<Keyed>();
  const bool ok = SHA256_Init(&keyed->inner) == 1 && SHA256_Update(&keyed->inner, ipad, kBlock) == 1 &&
                  SHA256_Init(&keyed->outer) == 1 && SHA256_Update(&keyed->outer, opad, kBlock) == 1;
  // The key's bytes do not stay behind on the stack.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
  if (!ok) return base::makeError("HMAC key cannot be set");
  return HmacSha256(std::move(keyed));
}

std::string HmacSha256::sign(std::initializer_list<std::string_view> pieces) const {
  // The keyed states are only read here; each call works on its own copies.
  SHA256_CTX c = keyed_->inner;
  bool ok = true;
  for (auto piece : pieces)
    if (ok && !piece.empty()) ok = SHA256_Update(&c, piece.data(), piece.size()) == 1;
  unsigned char inner[kSha256Size];
  ok = ok && SHA256_Final(inner, &c) == 1;
  SHA256_CTX o = keyed_->outer;
  unsigned char out[kSha256Size];
  ok = ok && SHA256_Update(&o, inner, sizeof inner) == 1 && SHA256_Final(out, &o) == 1;
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

}  // namespace crypto
