// HMAC-SHA256 with Windows CNG (bcrypt.dll): the algorithm provider is opened
// once with the HMAC flag and a hash object keyed once; each signature
// duplicates that keyed object (BCryptDuplicateHash), so the key is not
// processed again.
#include <windows.h>
#include <bcrypt.h>

#include "lib/crypto/hmac_sha256.h"

namespace crypto {

namespace {
bool succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

struct HmacSha256::Keyed {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Never hashed into after keying: it is only ever the source of copies,
  // so request threads duplicate it side by side without changing it.
  ~Keyed() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

base::Result<HmacSha256> HmacSha256::create(std::string_view key) {
  auto keyed = std::make_shared<Keyed>();
  if (!succeeded(BCryptOpenAlgorithmProvider(&keyed->alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return base::makeError("HMAC is not available");
  static UCHAR noKey = 0;
  auto* k = key.empty() ? &noKey : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  // No object buffer given: CNG allocates and frees the hash object itself.
  if (!succeeded(BCryptCreateHash(keyed->alg, &keyed->hash, nullptr, 0, k, static_cast<ULONG>(key.size()), 0)))
    return base::makeError("HMAC key cannot be set");
  return HmacSha256(std::move(keyed));
}

std::string HmacSha256::sign(std::initializer_list<std::string_view> pieces) const {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!succeeded(BCryptDuplicateHash(keyed_->hash, &hash, nullptr, 0, 0))) return {};
  bool ok = true;
  for (auto piece : pieces)
    if (ok && !piece.empty())
      ok = succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                                    static_cast<ULONG>(piece.size()), 0));
  unsigned char out[kSha256Size];
  ok = ok && succeeded(BCryptFinishHash(hash, out, sizeof out, 0));
  BCryptDestroyHash(hash);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

}  // namespace crypto
