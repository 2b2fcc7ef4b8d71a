#include "NCrc32c.h"

#include <cpuid.h>
#include <immintrin.h>

#include "NCpuFeatures.h"
#include "NCrc32Fold.h"
#include "NCrcTables.h"

namespace {

constexpr NCrcTables kCrc32cTables = MakeCrcTables(0x82F63B78u);
constexpr NCrcFoldConstants kCrc32cFold = MakeCrcFoldConstants(0x82F63B78u);
// Below this the three CRC32-instruction lanes are as fast as folding.
constexpr i32 kFoldMinBytes = 512;

// The three CRC32 lanes each cover 80 bytes of a 240-byte chunk; joining them needs a lane's register
// advanced over 80 zero bytes, done a byte of the register at a time through these four tables.
constexpr u32 kLaneBytes = 80;

struct NShiftTables {
  u32 t[4][256];
};

constexpr u32 AdvanceZeros(u32 crc, u32 bytes) {
  for (u32 i = 0; i < bytes; ++i) crc = kCrc32cTables.t[0][crc & 0xFF] ^ (crc >> 8);
  return crc;
}

constexpr NShiftTables MakeShiftTables() {
  NShiftTables r{};
  for (u32 j = 0; j < 4; ++j)
    for (u32 v = 0; v < 256; ++v) r.t[j][v] = AdvanceZeros(v << (8 * j), kLaneBytes);
  return r;
}

constexpr NShiftTables kShift = MakeShiftTables();

inline u32 Shift(u32 crc) {
  return kShift.t[0][crc & 0xFF] ^ kShift.t[1][(crc >> 8) & 0xFF] ^ kShift.t[2][(crc >> 16) & 0xFF] ^
         kShift.t[3][crc >> 24];
}

// Long inputs: three lanes of kLongLane bytes each, run by the CRC32 instruction side by side (its
// latency is three times its issue interval), joined by carry-less multiplication: the first two lanes'
// registers times x^(8*2*kLongLane - 33) and x^(8*kLongLane - 33) give a 64-bit word that the last lane
// takes in with its last eight bytes. Lanes of this length keep the joins rare and a chunk within the
// first-level cache; reading ahead in each lane keeps a long input streaming from memory.
constexpr u32 kLongLane = 680;
constexpr u32 kPrefetchAhead = 4096;
constexpr u64 kJoinFirst = CrcFoldConstant(0x82F63B78u, 16 * kLongLane - 33) >> 1;
constexpr u64 kJoinSecond = CrcFoldConstant(0x82F63B78u, 8 * kLongLane - 33) >> 1;

// 0 not asked yet, 1 no SSE4.2, 2 SSE4.2. Concurrent first calls store the same answer.
volatile u32 g_crc32cCpu;

bool HasSse42() {
  u32 word = g_crc32cCpu;
  if (word == 0) {
    u32 a = 0, b = 0, c = 0, d = 0;
    word = (__get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 20))) ? 2 : 1;
    g_crc32cCpu = word;
  }
  return word == 2;
}

__attribute__((target("sse4.2"))) inline u64 Lane(const u8* p, u64 crc) {
  for (int i = 0; i < 10; ++i) {
    u64 v;
    __builtin_memcpy(&v, p + 8 * i, 8);
    crc = _mm_crc32_u64(crc, v);
  }
  return crc;
}

inline u64 Load64(const u8* p) {
  u64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

}  // namespace

__attribute__((target("sse4.2,pclmul"))) u32 Crc32cUpdateLanes(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u64 left = static_cast<u64>(n);
  u64 crc = ~previous;
  constexpr u32 L = kLongLane;
  static_assert((L - 8) % 32 == 0, "a lane is whole 32-byte steps and its last eight bytes");
  while (left >= 3 * L) {
    u64 a = crc, b = 0, c = 0;
    for (const u8* q = p; q < p + L - 8; q += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(q + kPrefetchAhead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(q + L + kPrefetchAhead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(q + 2 * L + kPrefetchAhead), _MM_HINT_T0);
      for (int k = 0; k < 32; k += 8) {
        a = _mm_crc32_u64(a, Load64(q + k));
        b = _mm_crc32_u64(b, Load64(q + L + k));
        c = _mm_crc32_u64(c, Load64(q + 2 * L + k));
      }
    }
    a = _mm_crc32_u64(a, Load64(p + L - 8));
    b = _mm_crc32_u64(b, Load64(p + 2 * L - 8));
    __m128i joined = _mm_xor_si128(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)), _mm_cvtsi64_si128(kJoinFirst), 0x00),
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(b)), _mm_cvtsi64_si128(kJoinSecond), 0x00));
    crc = _mm_crc32_u64(c, Load64(p + 3 * L - 8) ^ static_cast<u64>(_mm_cvtsi128_si64(joined)));
    p += 3 * L;
    left -= 3 * L;
  }
  return Crc32cUpdateSse42(p, static_cast<i32>(left), ~static_cast<u32>(crc));
}

__attribute__((target("sse4.2"))) u32 Crc32cUpdateSse42(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u64 left = static_cast<u64>(n);
  u64 crc = ~previous;
  if (left > 255) {
    while (left >= 3 * kLaneBytes) {
      u64 a = Lane(p, crc);
      u64 b = Lane(p + kLaneBytes, 0);
      u64 c = Lane(p + 2 * kLaneBytes, 0);
      crc = Shift(Shift(static_cast<u32>(a)) ^ static_cast<u32>(b)) ^ static_cast<u32>(c);
      p += 3 * kLaneBytes;
      left -= 3 * kLaneBytes;
    }
  }
  while (left >= 8) {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    crc = _mm_crc32_u64(crc, v);
    p += 8;
    left -= 8;
  }
  u32 c32 = static_cast<u32>(crc);
  while (left--) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}

u32 Crc32cUpdatePortable(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  return ~CrcSliceBy8(kCrc32cTables, static_cast<const u8*>(data), static_cast<u64>(n), ~previous);
}

u32 Crc32cUpdate(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  u32 (*bytewise)(const void*, i32, u32) = HasSse42() ? Crc32cUpdateSse42 : Crc32cUpdatePortable;
  // Long inputs fold 256 bytes a step with 512-bit carry-less multiplication where the processor has it;
  // the CRC32 instruction's lanes wait on each other's combines.
  if (n >= kFoldMinBytes && HasCpuFeature(kCpuVpclmul) && HasCpuFeature(kCpuAvx512F) && HasCpuFeature(kCpuPclmul)) {
    const u8* p = static_cast<const u8*>(data);
    u8 rest[16];
    u64 used = CrcFoldChunks(p, static_cast<u64>(n), ~previous, kCrc32cFold, rest);
    // The remainder's register from 0 is the chunks' register; as an update value that is the remainder
    // fed from an all-ones previous value.
    previous = bytewise(rest, 16, 0xFFFFFFFFu);
    return bytewise(p + used, n - static_cast<i32>(used), previous);
  }
  if (n >= static_cast<i32>(3 * kLongLane) && HasSse42() && HasCpuFeature(kCpuPclmul))
    return Crc32cUpdateLanes(data, n, previous);
  return bytewise(data, n, previous);
}
