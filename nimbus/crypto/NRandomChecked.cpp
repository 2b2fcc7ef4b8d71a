/*
 * Draws random bytes and rejects a buffer of 32 or more that is one repeated byte, after a single
 * retry; a failed draw leaves the buffer wiped.
 */
#include "NRandomChecked.h"

#include <string.h>

#include "NClasses/NRandom.h"
#include "NWipe.h"

u8 AllBytesEqual(const void* buffer, i32 n) {
  if (!buffer || n < 32) return 0;
  const u8* p = static_cast<const u8*>(buffer);
  // The multiplication copies the first byte into all eight lanes: 0xAB becomes
  // 0xABABABABABABABAB, ready for comparing whole words.
  u64 first = 0x0101010101010101ull * p[0];
  u64 acc = 0;
  i32 i = 0;
  for (; i + 32 <= n; i += 32) {
    u64 w[4];
    memcpy(w, p + i, 32);
    acc |= (w[0] ^ first) | (w[1] ^ first) | (w[2] ^ first) | (w[3] ^ first);
  }
  for (; i < n; ++i) acc |= static_cast<u64>(p[i] ^ p[0]);
  return acc == 0;
}

bool RandomBytesChecked(void* buffer, i32 n) {
  if (!buffer || n < 1 || n > (1 << 30)) return false;
  if (!RandomBytes(buffer, n)) {
    WipeBytes(buffer, static_cast<u64>(n));
    return false;
  }
  if (AllBytesEqual(buffer, n)) {
    // A stuck generator; one more draw, and no third.
    if (!RandomBytes(buffer, n) || AllBytesEqual(buffer, n)) {
      WipeBytes(buffer, static_cast<u64>(n));
      return false;
    }
  }
  return true;
}
