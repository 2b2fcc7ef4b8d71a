// Substring search: candidates are filtered 16 positions at a time by the needle's first and last byte;
// after too many false candidates on a long needle the search switches to the two-way algorithm of
// Crochemore and Perrin, which is linear in the worst case.
#include <emmintrin.h>
#include <string.h>

#include "NString.h"

namespace {

const i32 kFalseCandidateLimit = 64;
const i32 kTwoWayMinNeedle = 8;

// Position before the maximal suffix of x (under the byte order, or its reverse), with its period.
i64 MaximalSuffix(const u8* x, i64 m, i64* period, bool reversed) {
  i64 ms = -1, j = 0, k = 1, p = 1;
  while (j + k < m) {
    u8 a = x[j + k], b = x[ms + k];
    bool smaller = reversed ? a > b : a < b;
    if (smaller) {
      j += k;
      k = 1;
      p = j - ms;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = p = 1;
    }
  }
  *period = p;
  return ms;
}

i64 TwoWaySearch(const u8* y, i64 n, const u8* x, i64 m) {
  i64 p, q;
  i64 i = MaximalSuffix(x, m, &p, false);
  i64 j = MaximalSuffix(x, m, &q, true);
  i64 ell = i > j ? i : j;
  i64 per = i > j ? p : q;
  if (ell + 1 + per <= m && memcmp(x, x + per, static_cast<size_t>(ell + 1)) == 0) {
    // Periodic needle: remember how much of the left part is already known to match.
    i64 memory = -1;
    j = 0;
    while (j <= n - m) {
      i = (ell > memory ? ell : memory) + 1;
      while (i < m && x[i] == y[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && x[i] == y[i + j]) --i;
        if (i <= memory) return j;
        j += per;
        memory = m - per - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
    return -1;
  }
  per = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
  j = 0;
  while (j <= n - m) {
    i = ell + 1;
    while (i < m && x[i] == y[i + j]) ++i;
    if (i >= m) {
      i = ell;
      while (i >= 0 && x[i] == y[i + j]) --i;
      if (i < 0) return j;
      j += per;
    } else {
      j += i - ell;
    }
  }
  return -1;
}

// Tests the middle bytes of a candidate whose first and last bytes already match.
struct Scan {
  const u8* h;
  i64 n;
  const u8* x;
  i64 m;
  i32 falseCandidates;

  bool MiddleMatches(i64 j) { return m == 2 || memcmp(h + j + 1, x + 1, static_cast<size_t>(m - 2)) == 0; }

  // After a false candidate at j: -2 to go on, else the final answer from the two-way search.
  i64 AfterFalse(i64 j) {
    if (++falseCandidates <= kFalseCandidateLimit || m < kTwoWayMinNeedle) return -2;
    i64 r = TwoWaySearch(h + j + 1, n - j - 1, x, m);
    return r < 0 ? -1 : r + j + 1;
  }
};

}  // namespace

i32 FindSubstring(const void* haystack, i32 haystackLength, const void* needle, i32 needleLength) {
  if (needleLength < 1) return 0;
  if (!haystack || !needle || needleLength > haystackLength) return -1;
  const u8* h = static_cast<const u8*>(haystack);
  const u8* x = static_cast<const u8*>(needle);
  if (needleLength == 1) {
    const void* hit = memchr(h, x[0], static_cast<size_t>(haystackLength));
    return hit ? static_cast<i32>(static_cast<const u8*>(hit) - h) : -1;
  }
  Scan s = {h, haystackLength, x, needleLength, 0};
  const i64 last = s.n - s.m;  // last candidate position
  const __m128i first = _mm_set1_epi8(static_cast<char>(x[0]));
  const __m128i final = _mm_set1_epi8(static_cast<char>(x[s.m - 1]));
  i64 j = 0;
  for (; j + 15 <= last; j += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + s.m - 1));
    u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    while (mask) {
      i64 c = j + __builtin_ctz(mask);
      mask &= mask - 1;
      if (s.MiddleMatches(c)) return static_cast<i32>(c);
      i64 r = s.AfterFalse(c);
      if (r != -2) return static_cast<i32>(r);
    }
  }
  for (; j <= last; ++j) {
    if (h[j] != x[0] || h[j + s.m - 1] != x[s.m - 1]) continue;
    if (s.MiddleMatches(j)) return static_cast<i32>(j);
    i64 r = s.AfterFalse(j);
    if (r != -2) return static_cast<i32>(r);
  }
  return -1;
}
