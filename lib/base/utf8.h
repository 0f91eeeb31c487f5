// UTF-8 in both directions: encoding one code point, and the one strict
// decoder every reader of UTF-8 text in the server uses. Inline, because it
// sits in the loops that escape log lines and branch JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence that starts at s[i] (i < s.size()),
// its code point in cp; 0 when the byte there starts none, and cp is then
// left alone. Well-formed as RFC 3629 has it: no overlong forms, no
// surrogates (U+D800-U+DFFF), nothing above U+10FFFF. An ASCII byte is a
// sequence of one.
inline size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length and the first bits; the range the second
  // byte may take shuts out overlong forms (E0, F0), surrogates (ED) and
  // values past U+10FFFF (F4). C0, C1 and F5-FF never start a sequence.
  size_t n;
  char32_t v;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0xC2) {
    return 0;
  } else if (c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c <= 0xF4) {
    n = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  const unsigned char b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  v = (v << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return n;
}

// Whether all of s is well-formed UTF-8 (as decodeUtf8 judges it).
inline bool isUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const size_t n = decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// UTF-16 text (what Windows holds: the environment, file names, the
// command line) as UTF-8, strictly: a surrogate that is not one half of a
// pair has no UTF-8 form, and gives nothing rather than a replacement
// character, so a secret is either taken exactly or refused.
inline std::optional<std::string> utf8FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace base
