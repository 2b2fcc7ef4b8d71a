// Copies of an LZ77 match that overlaps itself (its distance is below its length), so that its bytes
// repeat with the distance as their period. Copying such a match chunk by chunk from one period back
// makes each load read bytes the copy has just stored, in pieces of two stores, which the processor
// cannot forward: every chunk then waits for the stores before it to reach the cache. These copies load
// the period once and store it again, never reading what they write. They store whole 16-byte chunks up
// to the end of the match and beyond it (see each for how far); the caller keeps that room behind the
// output and overwrites it with later output.
#pragma once
#include <emmintrin.h>
#include <string.h>

#include "NTypes.h"

namespace periodic_copy_detail {

// For a period of 1-7 bytes: the mask keeping one period of a loaded word, the factor that repeats it
// across the word, 8 mod the period, and the largest multiple of the period within 16 bytes.
constexpr u64 kMask[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
constexpr u64 kRepeat[8] = {0, 0x0101010101010101, 0x0001000100010001, 0x0001000001000001,
                            0x0000000100000001, 0x0000000000000001 | (1ull << 40), 1ull | (1ull << 48),
                            1ull | (1ull << 56)};
constexpr u32 kPhase8[8] = {0, 0, 0, 2, 0, 3, 2, 1};
constexpr u32 kStep16[8] = {0, 16, 16, 15, 16, 15, 12, 14};

inline void Store16(u8* dst, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v); }
inline __m128i Load16(const u8* src) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)); }

}  // namespace periodic_copy_detail

// The bytes from dst to end repeat the dist bytes before dst, 1 <= dist <= 7. Reads the 8 bytes before
// dst + 8 - dist; writes up to 15 bytes past end. The period is repeated in a word and the word extended
// to 16 bytes, which are stored at steps of the largest multiple of the period within them, so every
// store starts in phase. The load reaches into the match itself, whose bytes are not yet written; the
// mask drops them. The second 8 bytes start at phase 8 mod period: the word shifted down by that many
// bytes, the bytes shifted out coming back from its start.
inline void CopyShortPeriod(u8* dst, u32 dist, const u8* end) {
  using namespace periodic_copy_detail;
  u64 word;
  memcpy(&word, dst - dist, 8);
  word = (word & kMask[dist]) * kRepeat[dist];
  const u32 phase = kPhase8[dist];
  const u64 next = (word >> (8 * phase)) | (word << (8 * (dist - phase)));
  const __m128i pattern = _mm_set_epi64x(static_cast<long long>(next), static_cast<long long>(word));
  const u32 step = kStep16[dist];
  do {
    Store16(dst, pattern);
    dst += step;
  } while (dst < end);
}

// The same for 8 <= dist <= 63: the period is loaded with the bytes after it (those of the match, not yet
// written, which the next store overwrites) and stored at steps of the period. Reads up to 64 bytes from
// dst - dist; writes up to 15 bytes past end for a period below 16, 31 below 32 and 63 below 64.
inline void CopyPeriod(u8* dst, u32 dist, const u8* end) {
  using namespace periodic_copy_detail;
  const u8* src = dst - dist;
  const __m128i a = Load16(src);
  if (dist < 16) {
    do {
      Store16(dst, a);
      dst += dist;
    } while (dst < end);
    return;
  }
  const __m128i b = Load16(src + 16);
  if (dist < 32) {
    do {
      Store16(dst, a);
      Store16(dst + 16, b);
      dst += dist;
    } while (dst < end);
    return;
  }
  const __m128i c = Load16(src + 32);
  const __m128i d = Load16(src + 48);
  do {
    Store16(dst, a);
    Store16(dst + 16, b);
    Store16(dst + 32, c);
    Store16(dst + 48, d);
    dst += dist;
  } while (dst < end);
}

// The same for 64 <= dist <= 127, where copying chunk by chunk from one period back still reads stores a
// few chunks old that have not reached the cache. Reads up to 128 bytes from dst - dist; writes up to
// 127 bytes past end.
inline void CopyLongPeriod(u8* dst, u32 dist, const u8* end) {
  using namespace periodic_copy_detail;
  const u8* src = dst - dist;
  __m128i v[8];
  for (int k = 0; k < 8; ++k) v[k] = Load16(src + 16 * k);
  do {
    for (int k = 0; k < 8; ++k) Store16(dst + 16 * k, v[k]);
    dst += dist;
  } while (dst < end);
}
