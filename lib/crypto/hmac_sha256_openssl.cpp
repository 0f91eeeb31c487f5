// HMAC-SHA256 with OpenSSL 3: an EVP_MAC context keyed once, duplicated for
// each signature (the duplicate carries the key's inner and outer states,
// so the key is not processed again and the algorithm is not looked up).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "lib/crypto/hmac_sha256.h"

namespace crypto {

struct HmacSha256::Keyed {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  ~Keyed() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

base::Result<HmacSha256> HmacSha256::create(std::string_view key) {
  auto keyed = std::make_shared<Keyed>();
  keyed->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!keyed->mac) return base::makeError("HMAC is not available");
  keyed->ctx = EVP_MAC_CTX_new(keyed->mac);
  if (!keyed->ctx) return base::makeError("HMAC is not available");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const auto* k = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (!EVP_MAC_init(keyed->ctx, k, key.size(), params)) return base::makeError("HMAC key cannot be set");
  return HmacSha256(std::move(keyed));
}

std::string HmacSha256::sign(std::initializer_list<std::string_view> pieces) const {
  // The keyed context is only read here; each call works on its own copy.
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed_->ctx);
  if (!ctx) return {};
  bool ok = true;
  for (auto piece : pieces)
    if (ok && !piece.empty())
      ok = EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) == 1;
  unsigned char out[kSha256Size];
  size_t len = 0;
  ok = ok && EVP_MAC_final(ctx, out, &len, sizeof out) == 1 && len == kSha256Size;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace crypto
