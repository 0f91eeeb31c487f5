/*
 * Converts text between UTF-8 and UTF-16LE, Windows-874 and Windows-1252, one code point at a
 * time. Conversions out of UTF-8 read through nextCodePoint, and conversions into it write through
 * appendUtf8. No function reports an error: input that cannot be converted turns into a
 * replacement character, so the caller gets a result for malformed bytes too.
 */
#include "tools/devdb/text.h"

namespace devdb {

// Needs i < s.size(), since s[i] is read unchecked. Each path moves i forward by at least one
// byte, which is what lets the callers' loops end on malformed input.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      // Stops at the byte that broke the sequence instead of skipping it, so E0 41 gives U+FFFD
      // and then a normal 'A'.
      i = k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  // min catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused. Surrogates and
  // values past U+10FFFF are refused too, with the full sequence consumed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

static void putUnit(std::string& out, uint16_t u) {
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>(u >> 8);
}

std::string utf8ToUtf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits 0x200 give DE00.
      cp -= 0x10000;
      putUnit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      putUnit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      putUnit(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

size_t utf16Units(std::string_view utf8) {
  size_t n = 0;
  // Uses the decoder and the 0x10000 limit of utf8ToUtf16le; the two must agree, or the count
  // would not be half that function's output bytes.
  for (size_t i = 0; i < utf8.size();) n += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string utf16leToUtf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t n = b.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[2 * k]) |
                                 (static_cast<unsigned char>(b[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    uint16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      uint16_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// Windows-874 above 0x7F: Thai letters sit in two linear runs,
// 0xA1-0xDA -> U+0E01-U+0E3A and 0xDF-0xFB -> U+0E3F-U+0E5B, plus a few
// punctuation marks; the remaining bytes are undefined.
static char32_t cp874Decode(unsigned char b) {
  if (b < 0x80) return b;
  if ((b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB)) return 0x0E00 + (b - 0xA0);
  switch (b) {
    case 0x80: return 0x20AC;
    case 0x85: return 0x2026;
    case 0x91: return 0x2018;
    case 0x92: return 0x2019;
    case 0x93: return 0x201C;
    case 0x94: return 0x201D;
    case 0x95: return 0x2022;
    case 0x96: return 0x2013;
    case 0x97: return 0x2014;
    case 0xA0: return 0x00A0;
    default: return 0xFFFD;
  }
}

// Inverse of cp874Decode, so a mapping changed in one must change in the other. Returns -1,
// outside the byte range, when there is no mapping.
static int cp874Encode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if ((cp >= 0x0E01 && cp <= 0x0E3A) || (cp >= 0x0E3F && cp <= 0x0E5B)) return static_cast<int>(cp - 0x0E00 + 0xA0);
  switch (cp) {
    case 0x20AC: return 0x80;
    case 0x2026: return 0x85;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x00A0: return 0xA0;
    default: return -1;
  }
}

std::string utf8ToCp874(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int b = cp874Encode(nextCodePoint(utf8, i));
    // Malformed UTF-8 also ends up as '?', since U+FFFD has no entry in cp874Encode.
    out += static_cast<char>(b < 0 ? '?' : b);
  }
  return out;
}

std::string cp874ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) appendUtf8(out, cp874Decode(b));
  return out;
}

std::string cp1252ToUtf8(std::string_view bytes) {
  // 0x80-0x9F hold typographic marks in Windows-1252; the rest is Latin-1.
  static const char16_t high[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  for (unsigned char b : bytes) appendUtf8(out, (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b);
  return out;
}

}  // namespace devdb
