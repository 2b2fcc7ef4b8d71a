#include "NAdler32.h"

#include "NCpuFeatures.h"

namespace {

constexpr u32 kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is taken.
constexpr u32 kNmax = 5552;

}  // namespace

u32 Adler32UpdatePortable(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u32 a = previous & 0xFFFF;
  u32 b = previous >> 16;
  u32 len = static_cast<u32>(n);

  if (len == 1) {
    a += p[0];
    if (a >= kBase) a -= kBase;
    b += a;
    if (b >= kBase) b -= kBase;
    return (b << 16) | a;
  }
  if (len < 16) {
    while (len--) {
      a += *p++;
      b += a;
    }
    if (a >= kBase) a -= kBase;
    return ((b % kBase) << 16) | a;
  }

  while (len >= 16) {
    u32 chunk = len < kNmax ? len & ~15u : kNmax;
    len -= chunk;
    for (; chunk; chunk -= 16, p += 16) {
      for (int i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
    }
    a %= kBase;
    b %= kBase;
  }
  while (len--) {
    a += *p++;
    b += a;
  }
  a %= kBase;
  b %= kBase;
  return (b << 16) | a;
}

u32 Adler32Update(const void* data, i32 n, u32 previous) {
  // Short inputs (the zlib wrapper's pieces, single bytes) stay on the scalar path.
  if (n >= 64 && HasCpuFeature(kCpuAvx2)) return Adler32UpdateAvx2(data, n, previous);
  return Adler32UpdatePortable(data, n, previous);
}
