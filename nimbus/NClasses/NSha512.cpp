#include "NSha512.h"

#include "NCpuFeatures.h"
#include "NDigestBytes.h"
#include "NDigestOneShot.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

const u64 kSha384InitialState[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                    0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                    0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const u64 kSha512InitialState[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                    0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                    0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

namespace {

constexpr u64 kK[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline u64 Rotr(u64 x, int n) { return (x >> n) | (x << (64 - n)); }

inline u64 Sigma0(u64 x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
inline u64 Sigma1(u64 x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
inline u64 Gamma0(u64 x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
inline u64 Gamma1(u64 x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

// As for SHA-256: eight rounds with rotated names make a full turn of the working variables.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c (in bc).
// KW is the round constant plus the schedule word.
#define SHA512_ROUND_KW(a, b, c, d, e, f, g, h, KW)         \
  {                                                         \
    u64 t1 = h + Sigma1(e) + (g ^ (e & (f ^ g))) + (KW);    \
    u64 ab = a ^ b;                                         \
    d += t1;                                                \
    h = t1 + Sigma0(a) + (b ^ (ab & bc));                   \
    bc = ab;                                                \
  }
#define SHA512_EIGHT_KW(i, KW)                            \
  SHA512_ROUND_KW(a, b, c, d, e, f, g, hh, KW(i))         \
  SHA512_ROUND_KW(hh, a, b, c, d, e, f, g, KW(i + 1))     \
  SHA512_ROUND_KW(g, hh, a, b, c, d, e, f, KW(i + 2))     \
  SHA512_ROUND_KW(f, g, hh, a, b, c, d, e, KW(i + 3))     \
  SHA512_ROUND_KW(e, f, g, hh, a, b, c, d, KW(i + 4))     \
  SHA512_ROUND_KW(d, e, f, g, hh, a, b, c, KW(i + 5))     \
  SHA512_ROUND_KW(c, d, e, f, g, hh, a, b, KW(i + 6))     \
  SHA512_ROUND_KW(b, c, d, e, f, g, hh, a, KW(i + 7))

// w is the message schedule, kept by the caller so that it is wiped once per call.
__attribute__((always_inline)) inline void Compress(const u8* p, u64 h[8], u64 w[16]) {
  for (int i = 0; i < 16; ++i) w[i] = DigestLoadBe64(p + 8 * i);
  u64 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  u64 bc = b ^ c;
#define LOADED(i) (kK[i] + w[(i)&15])
#define EXPANDED(i) \
  (kK[i] + (w[(i)&15] += Gamma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + Gamma0(w[((i) + 1) & 15])))
  SHA512_EIGHT_KW(0, LOADED)
  SHA512_EIGHT_KW(8, LOADED)
  // Unrolled, so that every schedule index is a constant.
  SHA512_EIGHT_KW(16, EXPANDED)
  SHA512_EIGHT_KW(24, EXPANDED)
  SHA512_EIGHT_KW(32, EXPANDED)
  SHA512_EIGHT_KW(40, EXPANDED)
  SHA512_EIGHT_KW(48, EXPANDED)
  SHA512_EIGHT_KW(56, EXPANDED)
  SHA512_EIGHT_KW(64, EXPANDED)
  SHA512_EIGHT_KW(72, EXPANDED)
#undef LOADED
#undef EXPANDED
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

}  // namespace

namespace {

void BlocksPlain(const u8* blocks, u64 count, u64 state[8], u64 w[16]) {
  for (u64 i = 0; i < count; ++i) Compress(blocks + 128 * i, state, w);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// With BMI2 the rotations are RORX, which leaves the flags and its source alone.
__attribute__((target("bmi2"))) void BlocksBmi2(const u8* blocks, u64 count, u64 state[8], u64 w[16]) {
  for (u64 i = 0; i < count; ++i) Compress(blocks + 128 * i, state, w);
}
#define SHA512_HAS_BMI2_PATH 1

#define SHA512_AVX2_TARGET __attribute__((target("avx2,bmi2")))

// The round constants in pairs, each pair twice: one 256-bit operand adds them to a pair of schedule
// words of two blocks.
struct KPairs {
  alignas(32) u64 of[160];
  constexpr KPairs() : of() {
    for (int t = 0; t < 80; ++t) {
      of[4 * (t / 2) + t % 2] = kK[t];
      of[4 * (t / 2) + 2 + t % 2] = kK[t];
    }
  }
};
constexpr KPairs kKPairs;

// sigma0 and sigma1 of the schedule on four words at once. The rotation by 8 is a byte shuffle: one
// instruction instead of two shifts and an XOR.
SHA512_AVX2_TARGET inline __m256i Gamma0x4(__m256i x) {
  const __m256i ror8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7,
                                        0, 9, 10, 11, 12, 13, 14, 15, 8);
  __m256i r = _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
  r = _mm256_xor_si256(r, _mm256_shuffle_epi8(x, ror8));
  return _mm256_xor_si256(r, _mm256_srli_epi64(x, 7));
}

SHA512_AVX2_TARGET inline __m256i Gamma1x4(__m256i x) {
  __m256i r = _mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_slli_epi64(x, 45));
  r = _mm256_xor_si256(r, _mm256_xor_si256(_mm256_srli_epi64(x, 61), _mm256_slli_epi64(x, 3)));
  return _mm256_xor_si256(r, _mm256_srli_epi64(x, 6));
}

// Two blocks at a time: the message schedule of both is computed in 256-bit registers, each holding a
// pair of consecutive words of the first block in its low half and the same pair of the second block in
// its high half, and stored with the round constants added; the rounds run in general registers with
// RORX, taking those sums from the stack. The schedule of the next two blocks is computed during the
// rounds of these two, so the vector units work beside the scalar ones and the rounds never wait for it.
// A schedule buffer: sums[4j .. 4j+3] holds words 2j, 2j+1 of the first block, then of the second.
struct PairSchedule {
  __m256i x[8];  // the last 16 words of both blocks: x[j & 7] holds words 2j, 2j+1
  const u8* p;   // the two blocks
  __m256i* out;
};

// Step j of 40 of a pair's schedule: words 2j, 2j+1 of both blocks, loaded (j < 8) or computed from
// words 2j-16 .. 2j-1 (no word of a pair depends on the other, and every shift across words stays
// inside one block's half).
#define SCHEDULE_STEP(s, j)                                                                                 \
  {                                                                                                         \
    __m256i* x = (s).x;                                                                                     \
    if ((j) < 8) {                                                                                          \
      const __m128i* q = reinterpret_cast<const __m128i*>((s).p + 16 * (j));                                \
      x[(j)&7] = _mm256_shuffle_epi8(                                                                       \
          _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q)), _mm_loadu_si128(q + 8), 1), \
          swap);                                                                                            \
    } else {                                                                                                \
      __m256i w15 = _mm256_alignr_epi8(x[((j) + 1) & 7], x[(j)&7], 8);                                      \
      __m256i w7 = _mm256_alignr_epi8(x[((j) + 5) & 7], x[((j) + 4) & 7], 8);                                \
      __m256i sum = _mm256_add_epi64(_mm256_add_epi64(x[(j)&7], Gamma0x4(w15)), w7);                        \
      x[(j)&7] = _mm256_add_epi64(sum, Gamma1x4(x[((j) + 7) & 7]));                                        \
    }                                                                                                       \
    _mm256_store_si256((s).out + (j), _mm256_add_epi64(x[(j)&7], k[j]));                                   \
  }

#define SHA512_SWAP_MASK                                                                                 \
  _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, \
                   12, 11, 10, 9, 8)

SHA512_AVX2_TARGET void ScheduleAll(const u8* p, u64 sums[160]) {
  const __m256i swap = SHA512_SWAP_MASK;
  const __m256i* k = reinterpret_cast<const __m256i*>(kKPairs.of);
  PairSchedule s;
  s.p = p;
  s.out = reinterpret_cast<__m256i*>(sums);
  for (int j = 0; j < 40; ++j) SCHEDULE_STEP(s, j)
}

// The 160 rounds of two blocks from their schedule sums; with kScheduleNext, the schedule of the two
// blocks at next is computed into nextSums on the way, two steps every eight rounds.
template <bool kScheduleNext>
SHA512_AVX2_TARGET void PairRounds(const u64* sums, u64 state[8], const u8* next, u64 nextSums[160]) {
  const __m256i swap = SHA512_SWAP_MASK;
  const __m256i* k = reinterpret_cast<const __m256i*>(kKPairs.of);
  PairSchedule s;
  s.p = next;
  s.out = reinterpret_cast<__m256i*>(nextSums);
  // Hidden from the compiler where the sums come from, so that it reads them from the stack rather than
  // moving values it has just stored out of the vector registers one by one.
  __asm__("" : "+r"(sums));
#define FIRST(t) sums[4 * ((t) >> 1) + ((t)&1)]
#define SECOND(t) sums[4 * ((t) >> 1) + 2 + ((t)&1)]
#define EIGHT(t, BLOCK, step)          \
  SHA512_EIGHT_KW(t, BLOCK)            \
  if (kScheduleNext) {                 \
    SCHEDULE_STEP(s, step)             \
    SCHEDULE_STEP(s, (step) + 1)       \
  }
  u64 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
      hh = state[7];
  u64 bc = b ^ c;
  EIGHT(0, FIRST, 0)
  EIGHT(8, FIRST, 2)
  EIGHT(16, FIRST, 4)
  EIGHT(24, FIRST, 6)
  EIGHT(32, FIRST, 8)
  EIGHT(40, FIRST, 10)
  EIGHT(48, FIRST, 12)
  EIGHT(56, FIRST, 14)
  EIGHT(64, FIRST, 16)
  EIGHT(72, FIRST, 18)
  a = state[0] += a;
  b = state[1] += b;
  c = state[2] += c;
  d = state[3] += d;
  e = state[4] += e;
  f = state[5] += f;
  g = state[6] += g;
  hh = state[7] += hh;
  bc = b ^ c;
  EIGHT(0, SECOND, 20)
  EIGHT(8, SECOND, 22)
  EIGHT(16, SECOND, 24)
  EIGHT(24, SECOND, 26)
  EIGHT(32, SECOND, 28)
  EIGHT(40, SECOND, 30)
  EIGHT(48, SECOND, 32)
  EIGHT(56, SECOND, 34)
  EIGHT(64, SECOND, 36)
  EIGHT(72, SECOND, 38)
#undef FIRST
#undef SECOND
#undef EIGHT
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += hh;
}

SHA512_AVX2_TARGET void BlocksAvx2(const u8* blocks, u64 count, u64 state[8], u64 w[16]) {
  alignas(32) u64 sums[2][160];
  int current = 0;
  if (count >= 2) ScheduleAll(blocks, sums[0]);
  for (; count >= 4; count -= 2, blocks += 256, current ^= 1)
    PairRounds<true>(sums[current], state, blocks + 256, sums[current ^ 1]);
  if (count >= 2) {
    PairRounds<false>(sums[current], state, nullptr, nullptr);
    count -= 2;
    blocks += 256;
  }
  if (count) Compress(blocks, state, w);
  // The schedule is message data: nothing of it stays on the stack.
  DigestWipe(sums, sizeof(sums));
}
#define SHA512_HAS_AVX2_PATH 1
#endif

}  // namespace

void Sha512Blocks(const u8* blocks, u64 count, u64 state[8]) {
  if (!blocks || !state || !count) return;
  u64 w[16];
#ifdef SHA512_HAS_AVX2_PATH
  if (count >= 2 && HasCpuFeature(kCpuAvx2) && HasCpuFeature(kCpuBmi2))
    BlocksAvx2(blocks, count, state, w);
  else
#endif
#ifdef SHA512_HAS_BMI2_PATH
  if (HasCpuFeature(kCpuBmi2))
    BlocksBmi2(blocks, count, state, w);
  else
#endif
    BlocksPlain(blocks, count, state, w);
  // The schedule is message data (a key, for HMAC): nothing of it stays on the stack.
  DigestWipe(w, sizeof(w));
}

void Sha512BlocksSelect(const u8* blocks, u64 count, u64 state[8]) { Sha512Blocks(blocks, count, state); }

bool CpuHasAltSha512() { return HasAltCpuFeature(4); }

void Sha384Digest(const void* data, i32 n, u64 out[6]) {
  DigestOneShot128(data, n, kSha384InitialState, Sha512BlocksSelect, out, 6);
}

void Sha512Digest(const void* data, i32 n, u64 out[8]) {
  DigestOneShot128(data, n, kSha512InitialState, Sha512BlocksSelect, out, 8);
}
