// The session cookie reader on outside input. Whatever the bytes, reading
// must fail cleanly or give values that encode and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auth::SessionStore store =
      auth::SessionStore::create("fuzz-key-0123456789abc", {}, [] { return int64_t{1767225600}; }).value();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto values = store.decode(auth::sessionCookieName, in);
  if (values) {
    auto again = store.encode(auth::sessionCookieName, *values);
    if (!again) __builtin_trap();
    auto back = store.decode(auth::sessionCookieName, *again);
    if (!back || *back != *values) __builtin_trap();
  }
  // The base64 reader alone: what it accepts encodes back to the same text.
  if (auto raw = auth::base64UrlDecode(in))
    if (auth::base64UrlEncode(*raw) != in) __builtin_trap();
  return 0;
}
