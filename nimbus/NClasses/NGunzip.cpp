#include "NGunzip.h"

#include "NCrc32.h"
#include "NInflate.h"

namespace {

constexpr u8 kFlagHcrc = 2;
constexpr u8 kFlagExtra = 4;
constexpr u8 kFlagName = 8;
constexpr u8 kFlagComment = 16;

u32 LoadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

// Skips a zero-terminated field whose terminator must lie before the trailer; false when it does not.
bool SkipZeroTerminated(const u8* p, u32 n, u32* pos) {
  u32 end = n - 8;
  u32 i = *pos;
  while (i < end && p[i] != 0) ++i;
  if (i >= end) return false;
  *pos = i + 1;
  return true;
}

}  // namespace

NByteArray Gunzip(const void* data, i32 n, i64 limit) {
  if (!data || n < 18) return BytesEmpty();
  const u8* p = static_cast<const u8*>(data);
  u32 size = static_cast<u32>(n);
  if (p[0] != 0x1F || p[1] != 0x8B || p[2] != 8) return BytesEmpty();
  u8 flags = p[3];
  if (flags >= 32) return BytesEmpty();
  u32 pos = 10;
  if (flags & kFlagExtra) {
    if (size < 20) return BytesEmpty();
    u32 xlen = p[10] | (p[11] << 8);
    if (xlen > size - 20) return BytesEmpty();
    pos += 2 + xlen;
  }
  if ((flags & kFlagName) && !SkipZeroTerminated(p, size, &pos)) return BytesEmpty();
  if ((flags & kFlagComment) && !SkipZeroTerminated(p, size, &pos)) return BytesEmpty();
  if (flags & kFlagHcrc) {
    // The header CRC is skipped, not checked.
    if (pos > size - 10) return BytesEmpty();
    pos += 2;
  }
  if (pos > size - 8) return BytesEmpty();
  bool ok = false;
  i32 dataSize = static_cast<i32>(size - 8 - pos), used = 0;
  NByteArray out = InflateStream(p + pos, dataSize, limit, &ok, &used, LoadLe32(p + size - 4));
  u32 outSize = BytesSize(&out);
  // The trailer is where the data ends: a second member or stray bytes before the last eight fail.
  if (!ok || used != dataSize || Crc32Update(BytesData(&out), static_cast<i32>(outSize), 0) != LoadLe32(p + size - 8) ||
      LoadLe32(p + size - 4) != outSize)
    BytesRelease(&out);
  return out;
}

NByteArray GunzipBuffer(NByteArray in, i64 limit) {
  NByteArray out = Gunzip(BytesData(&in), static_cast<i32>(BytesSize(&in)), limit);
  BytesRelease(&in);
  return out;
}
