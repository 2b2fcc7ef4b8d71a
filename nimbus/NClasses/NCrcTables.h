// Slicing-by-8 tables for the reflected CRCs, built at compile time from the polynomial: table j gives
// the CRC of a byte followed by j zero bytes, so eight input bytes fold into the CRC with eight lookups.
#pragma once
#include "NTypes.h"

struct NCrcTables {
  u32 t[8][256];
};

constexpr NCrcTables MakeCrcTables(u32 reflectedPoly) {
  NCrcTables r{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? reflectedPoly : 0);
    r.t[0][i] = c;
  }
  for (int j = 1; j < 8; ++j)
    for (u32 i = 0; i < 256; ++i) r.t[j][i] = (r.t[j - 1][i] >> 8) ^ r.t[0][r.t[j - 1][i] & 0xFF];
  return r;
}

// The raw CRC register (no inversions) advanced over n bytes.
inline u32 CrcSliceBy8(const NCrcTables& tb, const u8* p, u64 n, u32 crc) {
  while (n >= 8) {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    v ^= crc;
    crc = tb.t[7][v & 0xFF] ^ tb.t[6][(v >> 8) & 0xFF] ^ tb.t[5][(v >> 16) & 0xFF] ^
          tb.t[4][(v >> 24) & 0xFF] ^ tb.t[3][(v >> 32) & 0xFF] ^ tb.t[2][(v >> 40) & 0xFF] ^
          tb.t[1][(v >> 48) & 0xFF] ^ tb.t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
