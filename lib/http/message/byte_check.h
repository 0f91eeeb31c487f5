// Checking that every byte of a header value is allowed, sixteen at a time.
// Request heads are checked byte by byte for control characters, and a
// session cookie alone is a few hundred bytes, checked again as a cookie:
// in registers the common case (nothing wrong) costs a few instructions per
// sixteen bytes instead of a few per byte. Where a block holds a byte that
// may be wrong, the exact rule decides from that block on.
#pragma once

#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace http::detail {

// How many leading bytes of [p, p + n) are sure to be visible ASCII
// (0x21-0x7e) and none of `a`, `b`, `c`, `d`; a multiple of 16, or n when
// the whole is. The bytes after it still need the exact check.
inline size_t plainVisiblePrefix(const char* p, size_t n, char a, char b, char c, char d) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lo = _mm_set1_epi8(0x21), hi = _mm_set1_epi8(0x7e);
  const __m128i na = _mm_set1_epi8(a), nb = _mm_set1_epi8(b), nc = _mm_set1_epi8(c), nd = _mm_set1_epi8(d);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned range: v within [lo, hi] exactly when max(v, lo) == v and min(v, hi) == v.
    __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lo), v), _mm_cmpeq_epi8(_mm_min_epu8(v, hi), v));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, na), _mm_cmpeq_epi8(v, nb)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, nc), _mm_cmpeq_epi8(v, nd)));
    ok = _mm_andnot_si128(special, ok);
    if (_mm_movemask_epi8(ok) != 0xffff) return i;
  }
#else
  (void)p, (void)a, (void)b, (void)c, (void)d;
#endif
  return i == n ? n : i;
}

// How many leading bytes of [p, p + n) are sure to hold no byte below 0x20
// and no 0x7f (a tab stops it too: the exact check lets tabs through);
// bytes from 0x80 pass. A multiple of 16, or n when the whole is.
inline size_t noControlPrefix(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // v <= 0x1f (unsigned) exactly when min(v, 0x1f) == v.
    const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v), _mm_cmpeq_epi8(v, del));
    if (_mm_movemask_epi8(bad) != 0) return i;
  }
#else
  (void)p;
#endif
  return i == n ? n : i;
}

}  // namespace http::detail
