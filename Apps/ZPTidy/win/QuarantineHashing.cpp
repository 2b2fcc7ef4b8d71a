/*
 * Hashes a file and compares two files through open handles, in 64 KB pieces so that memory use
 * does not grow with file size.
 */
#include "Quarantine.h"

#include <string.h>

#include "NClasses/NFileSha256.h"
#include "NClasses/NMemory.h"
#include "QuarantineInternal.h"

bool DigestFile(NFileHandle* h, char hex[65], u64* size) {
  const i32 kChunk = 1 << 16;
  u8* buffer = static_cast<u8*>(MemAlloc(kChunk));
  bool ok = FileSha256Hex(h, buffer, kChunk, nullptr, nullptr, hex, size);
  MemFree(buffer);
  return ok;
}

bool SameBytes(NFileHandle* a, NFileHandle* b) {
  if (FileSize(a) != FileSize(b) || !FileSeek(a, 0, 0) || !FileSeek(b, 0, 0)) return false;
  const i32 kChunk = 1 << 16;
  u8* x = static_cast<u8*>(MemAlloc(kChunk * 2));
  if (!x) return false;
  u8* y = x + kChunk;
  bool same = true;
  for (;;) {
    i32 n = FileReadBuffer(a, x, kChunk);
    i32 m = FileReadBuffer(b, y, kChunk);
    // Unequal or negative counts are caught before memcmp, where -1 cast to size_t would be a huge
    // length; two zero counts mean both files ended together.
    if (n != m || n < 0 || memcmp(x, y, static_cast<size_t>(n)) != 0) same = false;
    if (!same || n == 0) break;
  }
  MemFree(x);
  return same;
}
