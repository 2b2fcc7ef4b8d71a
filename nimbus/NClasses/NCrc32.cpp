/*
 * Computes the checksum by carry-less folding where the processor supports it, then finishes with
 * table lookups. Both routes use the same polynomial and give the same result.
 */
#include "NCrc32.h"

#include "NCpuFeatures.h"
#include "NCrc32Fold.h"
#include "NCrcTables.h"

namespace {

constexpr NCrcTables kCrc32Tables = MakeCrcTables(0xEDB88320u);

constexpr NCrcFoldConstants kCrc32Fold = MakeCrcFoldConstants(0xEDB88320u);
static_assert(kCrc32Fold.fold512[0] == 0x154442bd4ULL && kCrc32Fold.fold128[1] == 0x0ccaa009eULL,
              "folding constants of the published CRC-32 carry-less multiplication method");

}  // namespace

u32 Crc32Update(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u64 left = static_cast<u64>(n);
  u32 crc = ~previous;
  // Folding starts by loading 64 bytes. Of 100 bytes it takes 96, and the tables handle the last
  // 4.
  if (left >= 64 && HasCpuFeature(kCpuPclmul)) {
    u8 rest[16];
    u64 used = CrcFoldChunks(p, left, crc, kCrc32Fold, rest);
    // The register was already mixed into the folded data, so these 16 bytes are reduced from 0.
    crc = CrcSliceBy8(kCrc32Tables, rest, 16, 0);
    p += used;
    left -= used;
  }
  return ~CrcSliceBy8(kCrc32Tables, p, left, crc);
}

u32 Crc32(const void* data, i32 n, u32 previous) { return Crc32Update(data, n, previous); }
