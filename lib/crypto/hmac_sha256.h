// HMAC-SHA256 for signing and checking short messages (session cookies).
// The key is prepared once, when the signer is made; each signature starts
// from a copy of that keyed state, so signing costs only the message's own
// hashing. The system's crypto library does the work: OpenSSL's libcrypto on
// Linux, CNG (bcrypt.dll) on Windows, so the Windows program ships no crypto
// library of its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace crypto {

inline constexpr size_t kSha256Size = 32;

class HmacSha256 {
 public:
  // Prepares the key. Fails only when the system's crypto library does.
  static base::Result<HmacSha256> create(std::string_view key);

  // The 32-byte MAC of the pieces joined together, or empty text when the
  // crypto library failed (which callers treat as "cannot sign"/"not valid").
  // Safe to call from many threads at once.
  std::string sign(std::initializer_list<std::string_view> pieces) const;

  struct Keyed;  // the keyed state, one per platform

 private:
  explicit HmacSha256(std::shared_ptr<const Keyed> keyed) : keyed_(std::move(keyed)) {}
  std::shared_ptr<const Keyed> keyed_;
};

// True when a and b have the same length and the same bytes. The time taken
// depends only on the length, never on where the first difference lies, so
// comparing a MAC reveals nothing about how much of it was right.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace crypto
