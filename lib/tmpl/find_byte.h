// Finding one byte in a short stretch of template text. Most stretches the
// HTML scan looks through (an attribute value, the spaces between two tags)
// are a few dozen bytes: sixteen at a time in registers beats a call into the
// C library, whose set-up costs more than such a stretch takes.
#pragma once

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tmpl::detail {

// The first `c` in [p, e), or nullptr.
inline const char* findByte(const char* p, const char* e, char c) {
#if defined(__SSE2__) && defined(__GNUC__)
  const __m128i needle = _mm_set1_epi8(c);
  // Four blocks here; longer stretches (running text) go to memchr.
  for (int k = 0; k < 4 && e - p >= 16; ++k, p += 16) {
    int m = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle));
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
  }
  if (e - p >= 16) return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(e - p)));
#endif
  for (; p < e; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// The first `a` or `b` in [p, e), or nullptr.
inline const char* findEither(const char* p, const char* e, char a, char b) {
#if defined(__SSE2__) && defined(__GNUC__)
  const __m128i na = _mm_set1_epi8(a), nb = _mm_set1_epi8(b);
  for (; e - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, na), _mm_cmpeq_epi8(v, nb)));
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
  }
#endif
  for (; p < e; ++p) {
    if (*p == a || *p == b) return p;
  }
  return nullptr;
}

}  // namespace tmpl::detail
