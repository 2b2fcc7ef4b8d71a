/*
 * Hashes a whole buffer in one call. Inputs of 32 bytes or more run through four parallel lanes
 * that are then merged; the remaining bytes are mixed in by 8, 4 and 1, and a final scramble
 * spreads every bit.
 */
#include "NXxh64.h"

#include <string.h>

namespace {

constexpr u64 kP1 = 0x9E3779B185EBCA87ULL;
constexpr u64 kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr u64 kP3 = 0x165667B19E3779F9ULL;
constexpr u64 kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr u64 kP5 = 0x27D4EB2F165667C5ULL;

// r must be 1 to 63, as 0 would shift by 64.
inline u64 Rotl(u64 x, int r) { return (x << r) | (x >> (64 - r)); }
inline u64 Load64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
inline u32 Load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
inline u64 Round(u64 acc, u64 input) { return Rotl(acc + input * kP2, 31) * kP1; }
inline u64 Merge(u64 acc, u64 v) { return (acc ^ Round(0, v)) * kP1 + kP4; }

}  // namespace

u64 Xxh64(const void* data, u64 n, u64 seed) {
  const u8* p = static_cast<const u8*>(data);
  const u8* end = p + n;
  u64 h;
  if (n >= 32) {
    u64 v1 = seed + kP1 + kP2, v2 = seed + kP2, v3 = seed, v4 = seed - kP1;
    // The last position where a full 32-byte stripe still fits.
    const u8* limit = end - 32;
    do {
      v1 = Round(v1, Load64(p));
      v2 = Round(v2, Load64(p + 8));
      v3 = Round(v3, Load64(p + 16));
      v4 = Round(v4, Load64(p + 24));
      p += 32;
    } while (p <= limit);
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
    h = Merge(h, v1);
    h = Merge(h, v2);
    h = Merge(h, v3);
    h = Merge(h, v4);
  } else {
    h = seed + kP5;
  }
  // With 45 bytes, 13 remain after one stripe: one step of 8, one of 4 and one of 1.
  h += n;
  while (end - p >= 8) {
    h ^= Round(0, Load64(p));
    h = Rotl(h, 27) * kP1 + kP4;
    p += 8;
  }
  if (end - p >= 4) {
    h ^= static_cast<u64>(Load32(p)) * kP1;
    h = Rotl(h, 23) * kP2 + kP3;
    p += 4;
  }
  while (p < end) {
    h ^= *p++ * kP5;
    h = Rotl(h, 11) * kP1;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}
