#include "NZlibInflate.h"

#include "NAdler32.h"
#include "NInflate.h"

NByteArray ZlibInflate(const void* data, i32 n, i64 limit) {
  if (!data || n < 6) return BytesEmpty();
  const u8* p = static_cast<const u8*>(data);
  u32 cmf = p[0], flg = p[1];
  // Method 8 (deflate), window code at most 7, header check, and no preset dictionary.
  if ((cmf & 0x0F) != 8 || (cmf & 0x80) || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20)) return BytesEmpty();
  bool ok = false;
  i32 used = 0;
  NByteArray out = InflateStream(p + 2, n - 6, limit, &ok, &used, 0);
  const u8* t = p + n - 4;
  u32 want = (static_cast<u32>(t[0]) << 24) | (t[1] << 16) | (t[2] << 8) | t[3];
  // The Adler-32 is where the data ends: stray bytes before the last four fail.
  if (!ok || used != n - 6 || Adler32Update(BytesData(&out), static_cast<i32>(BytesSize(&out)), 1) != want) BytesRelease(&out);
  return out;
}

NByteArray ZlibInflateBuffer(NByteArray in, i64 limit) {
  NByteArray out = ZlibInflate(BytesData(&in), static_cast<i32>(BytesSize(&in)), limit);
  BytesRelease(&in);
  return out;
}
