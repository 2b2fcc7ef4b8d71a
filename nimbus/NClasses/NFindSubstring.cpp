// Substring search: candidates are filtered 32 (or 16) positions at a time by two needle bytes, the least
// common ones; when false candidates cost more than a bounded share of the text scanned, a long needle
// switches to the two-way algorithm of Crochemore and Perrin, which is linear in the worst case.
#include <immintrin.h>
#include <string.h>

#include "NCpuFeatures.h"
#include "NString.h"

namespace {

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

// How common a byte is in text, code and UTF-8 (higher: more common). Candidates are filtered by the two
// needle bytes that are least common, so a needle of common words with one rare byte is found at the
// speed of scanning for that byte.
struct NByteRanks {
  u8 r[256];
};

constexpr NByteRanks MakeByteRanks() {
  NByteRanks t{};
  const char* const kLetters = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  for (int c = 0; c < 256; ++c) {
    u8 v = 20;  // control bytes
    if (c == 0) v = 60;
    else if (c >= 0x80 && c < 0xC0) v = 170;  // UTF-8 continuation bytes
    else if (c >= 0xC2 && c < 0xF5) v = 140;  // UTF-8 lead bytes
    else if (c >= 0x80) v = 40;
    else if (c >= '0' && c <= '9') v = 170;
    else if (c >= 'A' && c <= 'Z') v = 160;
    else if (c >= 'a' && c <= 'z') v = 140;
    else if (c == ' ') v = 255;
    else if (c == '\n') v = 200;
    else if (c == '\t') v = 170;
    else if (c == '\r') v = 150;
    else if (c > 0x20 && c < 0x7F) v = 150;
    t.r[c] = v;
  }
  for (int i = 0; kLetters[i]; ++i) t.r[static_cast<u8>(kLetters[i])] = static_cast<u8>(250 - 4 * i);
  return t;
}

constexpr NByteRanks kByteRanks = MakeByteRanks();

// Bytes compared for false candidates beyond which the two-way search takes over, as the scan goes on:
// a fixed slack and a multiple of the text passed, so the whole search stays linear in the worst case.
const i64 kWorkSlack = 4096;
const i64 kWorkPerByte = 8;

struct Search {
  const u8* h;
  i64 n;
  const u8* x;
  i64 m;
  i64 p1, p2;  // the filter positions in the needle, p1 < p2
  i64 work;    // bytes compared for false candidates
  i64 result;  // -2 while the search goes on

  // Checks the candidate at c; true when the search is over (result set).
  bool Candidate(i64 c) {
    if (memcmp(h + c, x, static_cast<size_t>(m)) == 0) {
      result = c;
      return true;
    }
    work += m;
    if (m < kTwoWayMinNeedle || work <= kWorkSlack + kWorkPerByte * c) return false;
    i64 r = TwoWaySearch(h + c + 1, n - c - 1, x, m);
    result = r < 0 ? -1 : r + c + 1;
    return true;
  }
};

// The 32-byte filter loop; returns the next candidate position still to scan (or any position once
// the result is set).
__attribute__((target("avx2"))) i64 ScanAvx2(Search* s, i64 j, i64 last) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(s->x[s->p1]));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(s->x[s->p2]));
  const u8* a = s->h + s->p1;
  const u8* b = s->h + s->p2;
  // Two vectors a step while nothing matches: one test for 64 positions.
  for (; j + 63 <= last; j += 64) {
    __m256i m0 = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)), first),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j)), second));
    __m256i m1 = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j + 32)), first),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j + 32)), second));
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    u64 mask = static_cast<u32>(_mm256_movemask_epi8(m0)) |
               (static_cast<u64>(static_cast<u32>(_mm256_movemask_epi8(m1))) << 32);
    while (mask) {
      i64 c = j + __builtin_ctzll(mask);
      mask &= mask - 1;
      if (s->Candidate(c)) return j;
    }
  }
  for (; j + 31 <= last; j += 32) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
    u32 mask = static_cast<u32>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(va, first), _mm256_cmpeq_epi8(vb, second))));
    while (mask) {
      i64 c = j + __builtin_ctz(mask);
      mask &= mask - 1;
      if (s->Candidate(c)) return j;
    }
  }
  return j;
}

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
  Search s = {h, haystackLength, x, needleLength, 0, 1, 0, -2};
  // The two least common needle bytes (ties: the later one, which tends to differ more from near misses).
  i64 rarest = 0;
  for (i64 i = 1; i < s.m; ++i)
    if (kByteRanks.r[x[i]] <= kByteRanks.r[x[rarest]]) rarest = i;
  i64 other = rarest == 0 ? 1 : 0;
  for (i64 i = 0; i < s.m; ++i)
    if (i != rarest && kByteRanks.r[x[i]] <= kByteRanks.r[x[other]]) other = i;
  s.p1 = rarest < other ? rarest : other;
  s.p2 = rarest < other ? other : rarest;

  const i64 last = s.n - s.m;  // last candidate position
  i64 j = 0;
  if (last >= 31 && HasCpuFeature(kCpuAvx2)) {
    j = ScanAvx2(&s, j, last);
    if (s.result != -2) return static_cast<i32>(s.result);
  }
  const __m128i first = _mm_set1_epi8(static_cast<char>(x[s.p1]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(x[s.p2]));
  for (; j + 15 <= last; j += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + s.p1));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + s.p2));
    u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    while (mask) {
      i64 c = j + __builtin_ctz(mask);
      mask &= mask - 1;
      if (s.Candidate(c)) return static_cast<i32>(s.result);
    }
  }
  for (; j <= last; ++j) {
    if (h[j + s.p1] != x[s.p1] || h[j + s.p2] != x[s.p2]) continue;
    if (s.Candidate(j)) return static_cast<i32>(s.result);
  }
  return -1;
}
