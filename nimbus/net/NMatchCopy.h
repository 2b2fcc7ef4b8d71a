// Copy loops shared by the LZ77 stages of the decoders. They write whole 16-byte chunks, so they may write
// up to 31 bytes past the end of what they copy: callers keep that much room behind the output (see
// NCodecOutput's slack) and overwrite it with later output. The common short copies are one or two
// unaligned 16-byte moves without a loop.
#pragma once
#include <string.h>

#include "NClasses/NTypes.h"

inline void Copy16(u8* dst, const u8* src) { memcpy(dst, src, 16); }

// n bytes from a source at least 16 bytes behind the destination, or in another buffer with 16 readable
// bytes past its end.
inline void WildCopy16(u8* dst, const u8* src, i64 n) {
  u8* end = dst + n;
  do {
    memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
}

// The same with the first two chunks unrolled: most literal runs and matches are that short.
inline void ShortWildCopy16(u8* dst, const u8* src, i64 n) {
  Copy16(dst, src);
  if (__builtin_expect(n > 16, 0)) {
    Copy16(dst + 16, src + 16);
    if (n > 32) WildCopy16(dst + 32, src + 32, n - 32);
  }
}

// A match of len bytes from dist bytes back, 1 <= dist < 16: the pattern repeats, exactly as a
// byte-by-byte copy would.
inline void CopyShortMatch(u8* dst, u64 dist, i64 len) {
  const u8* src = dst - dist;
  if (dist == 1) {
    u64 v = src[0] * 0x0101010101010101ull;
    for (i64 i = 0; i < len; i += 16) {
      memcpy(dst + i, &v, 8);
      memcpy(dst + i + 8, &v, 8);
    }
    return;
  }
  if (dist < 8) {
    // The first eight bytes one at a time; after them a source a whole number of periods back and at
    // least eight bytes away gives the same bytes in 8-byte chunks.
    for (int i = 0; i < 8; ++i) dst[i] = src[i];
    u64 d = dist;
    while (d < 8) d += dist;
    for (i64 i = 8; i < len; i += 8) memcpy(dst + i, dst + i - d, 8);
    return;
  }
  for (i64 i = 0; i < len; i += 8) memcpy(dst + i, src + i, 8);
}

// A match of len bytes from dist bytes back (1 <= dist).
inline void CopyMatch(u8* dst, u64 dist, i64 len) {
  if (__builtin_expect(dist >= 16, 1)) {
    ShortWildCopy16(dst, dst - dist, len);
    return;
  }
  CopyShortMatch(dst, dist, len);
}
