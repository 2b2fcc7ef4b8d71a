// Copy loops shared by the LZ77 stages of the decoders. Both write whole chunks, so they may write up to
// 31 bytes past the end of what they copy: callers keep that much room behind the output (see
// NCodecOutput's slack) and overwrite it with later output.
#pragma once
#include <string.h>

#include "NClasses/NTypes.h"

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

// A match of len bytes from dist bytes back (1 <= dist). A distance shorter than the length repeats the
// pattern, exactly as a byte-by-byte copy would.
inline void CopyMatch(u8* dst, u64 dist, i64 len) {
  if (dist >= 16) {
    WildCopy16(dst, dst - dist, len);
    return;
  }
  if (dist == 1) {
    memset(dst, dst[-1], static_cast<size_t>(len));
    return;
  }
  const u8* src = dst - dist;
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
