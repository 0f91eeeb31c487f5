#include "branches/branch_json.h"

#include "lib/base/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace branches {

namespace {

// A well-formed three-byte character that is written as it is, found
// without decoding it: Thai and most of the rest of the BMP. E2 (which holds
// U+2028 and U+2029) and ED (surrogates) go the long way.
inline bool plainThreeBytes(std::string_view s, size_t i) {
  if (i + 2 >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
             b2 = static_cast<unsigned char>(s[i + 2]);
  return c >= 0xE0 && c <= 0xEF && c != 0xE2 && c != 0xED && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 &&
         (c != 0xE0 || b1 >= 0xA0);
}

}  // namespace

// The ASCII bytes that stand in a JSON string as they are.
struct PlainAscii {
  bool t[128] = {};
  constexpr PlainAscii() {
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr PlainAscii kPlain;

// From i, the first byte that is not plain ASCII (or s.size()). Addresses
// and names are mostly runs of such bytes, taken sixteen at a time: a signed
// compare below 0x20 also catches every byte from 0x80 up.
inline size_t skipPlainAscii(std::string_view s, size_t i) {
#if defined(__SSE2__) && defined(__GNUC__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i look = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)), _mm_cmpeq_epi8(v, amp)));
    if (const int m = _mm_movemask_epi8(look)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && kPlain.t[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// From i, past the Thai letters (U+0E00-U+0E7F: E0 B8 xx and E0 B9 xx)
// that follow one another, which most text here is.
inline size_t skipThai(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i + 2 < s.size() && p[i] == 0xE0 && (p[i + 1] & 0xFE) == 0xB8 && (p[i + 2] & 0xC0) == 0x80) i += 3;
  return i;
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are copied in runs, from `run` to `i`.
  size_t run = 0, i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while ((i = skipPlainAscii(s, i)) < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other control characters, <, > and &
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      run = ++i;
      continue;
    }
    if (const size_t past = skipThai(s, i); past != i) {
      i = past;
      continue;
    }
    if (plainThreeBytes(s, i)) {
      i += 3;
      continue;
    }
    char32_t cp = 0;
    const size_t n = base::decodeUtf8(s, i, cp);
    if (n != 0 && cp != 0x2028 && cp != 0x2029) {
      i += n;
      continue;
    }
    flush();
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    }
    run = i;
  }
  flush();
  out += '"';
}

void BranchListJson::add(const BranchView& b) {
  if (count_ == 0) out_.reserve(1024);
  out_ += count_++ ? ',' : '[';
  const std::pair<std::string_view, std::string_view> members[] = {
      {"{\"PR_CODE\":", b.PR_CODE},  {",\"BR_NAME\":", b.BR_NAME}, {",\"ADDRESS\":", b.ADDRESS},
      {",\"MOBILE\":", b.MOBILE},    {",\"GPS_N\":", b.GPS_N},     {",\"GPS_E\":", b.GPS_E},
  };
  for (const auto& [name, value] : members) {
    out_ += name;
    appendJsonString(out_, value);
  }
  out_ += '}';
}

std::string BranchListJson::finish() && {
  if (count_ == 0) return "null";
  out_ += ']';
  return std::move(out_);
}

std::string encodeBranches(const std::vector<Branch>& list) {
  BranchListJson json;
  for (const Branch& b : list) json.add(BranchView{b.PR_CODE, b.BR_NAME, b.ADDRESS, b.MOBILE, b.GPS_N, b.GPS_E});
  return std::move(json).finish();
}

}  // namespace branches
