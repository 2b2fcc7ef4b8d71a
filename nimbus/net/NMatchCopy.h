// Copy loops shared by the LZ77 stages of the decoders. They write whole 16-byte chunks, so they may write
// up to 63 bytes past the end of what they copy: callers keep that much room behind the output (see
// NCodecOutput's slack) and overwrite it with later output. The common short copies are one or two
// unaligned 16-byte moves without a loop.
#pragma once
#include <string.h>

#include "NClasses/NPeriodicCopy.h"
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

// A match of len bytes from dist bytes back (1 <= dist). One that overlaps itself with a period below 64
// bytes repeats its period without reading back what it writes (NPeriodicCopy.h).
inline void CopyMatch(u8* dst, u64 dist, i64 len) {
  if (__builtin_expect(dist >= 64 || static_cast<i64>(dist) >= len, 1)) {
    if (__builtin_expect(dist >= 16, 1)) {
      ShortWildCopy16(dst, dst - dist, len);
      return;
    }
  }
  if (dist >= 8)
    CopyPeriod(dst, static_cast<u32>(dist), dst + len);
  else
    CopyShortPeriod(dst, static_cast<u32>(dist), dst + len);
}
