/*
 * Generates ML-KEM-768 key pairs from two 32-byte seeds, recovers shared secrets from ciphertexts,
 * and joins both with X25519 for a hybrid key share. Polynomials of 256 coefficients mod 3329 go
 * through the NTT to be multiplied and return to plain form before they are compressed into a
 * ciphertext. Decapsulation decrypts, encrypts the result again with KpkeEncrypt and compares the
 * ciphertexts, so key generation, encryption and decryption must agree exactly on byte layouts,
 * nonces and matrix order. The functions share no mutable state.
 */
#include "crypto/NMlKem.h"

#include <string.h>

#include "crypto/NBufferOverlap.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NKeccak.h"
#include "crypto/NMlKemInternal.h"
#include "crypto/NWipe.h"
#include "crypto/NX25519.h"

namespace {

const int kN = 256;
const int kK = 3;
const i32 kQ = 3329;

// Holds a polynomial in plain or NTT form; nothing in the type records which, so callers must keep
// track. Coefficients stay in 0..q-1, except that MlKemPolyFromBytes12 can leave values up to
// 4095.
struct Poly {
  i16 c[kN];
};

// 17^BitRev7(i) mod q.
const i16 kZetas[128] = {
    1,    1729, 2580, 3289, 2642, 630,  1897, 848,  1062, 1919, 193,  797,  2786, 3260, 569,  1746,
    296,  2447, 1339, 1476, 3046, 56,   2240, 1333, 1426, 2094, 535,  2882, 2393, 2879, 1974, 821,
    289,  331,  3253, 1756, 1197, 2304, 2277, 2055, 650,  1977, 2513, 632,  2865, 33,   1320, 1915,
    2319, 1435, 807,  452,  1438, 2868, 1534, 2402, 2647, 2617, 1481, 648,  2474, 3110, 1227, 910,
    17,   2761, 583,  2649, 1637, 723,  2288, 1100, 1409, 2662, 3281, 233,  756,  2156, 3015, 3050,
    1703, 1651, 2789, 1789, 1847, 952,  1461, 2687, 939,  2308, 2437, 2388, 733,  2337, 268,  641,
    1584, 2298, 2037, 3220, 375,  2549, 2090, 1645, 1063, 319,  2773, 757,  2099, 561,  2466, 2594,
    2804, 1092, 403,  1026, 1143, 2150, 2775, 886,  1722, 1212, 1874, 1029, 2110, 2935, 885,  2154,
};

// x mod q for |x| up to 3 x 10^7, in 0..q-1; the corrections use the sign bit as a mask.
inline i16 Reduce(i32 x) {
  // 20159 is 2^26 / q rounded up, so the shifted product is the floor of x / q or one off it, and
  // the masked corrections settle the rest. For x = -1 the estimate is -1, r becomes 3328, drops
  // to -1 when q is subtracted, and returns to 3328.
  i32 r = x - static_cast<i32>((static_cast<i64>(x) * 20159) >> 26) * kQ;
  r += kQ & (r >> 31);
  r -= kQ;
  r += kQ & (r >> 31);
  return static_cast<i16>(r);
}

// (a + b) mod q and (a - b) mod q for a, b in 0..q-1: one masked correction gives what Reduce gives.
inline i16 AddModQ(i32 a, i32 b) {
  // The sum less q lies in -q..q-2, so one conditional addition is enough: 3328 + 1 gives 0, while
  // 1 + 2 gives -3326 and then 3.
  i32 r = a + b - kQ;
  r += kQ & (r >> 31);
  return static_cast<i16>(r);
}

inline i16 SubModQ(i32 a, i32 b) {
  i32 r = a - b;
  r += kQ & (r >> 31);
  return static_cast<i16>(r);
}

// Transforms in place and needs coefficients in 0..q-1. The seven layers use zetas 1 to 127 in
// order and stop at length 2, leaving 128 pairs rather than 256 single values, which is why
// MlKemMulNttAcc multiplies pairs.
void MlKemNtt(Poly* f) {
  int i = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      i32 zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        i16 t = Reduce(zeta * f->c[j + len]);
        // The upper half is written first because both results need the old f->c[j].
        f->c[j + len] = SubModQ(f->c[j], t);
        f->c[j] = AddModQ(f->c[j], t);
      }
    }
  }
}

// Undoes MlKemNtt layer by layer, reading the zetas backwards. The entry met here is minus the
// inverse of the forward one (17 x 2154 = 36618 = -1 mod q), so the difference is taken as upper
// minus lower to cancel the sign.
void MlKemInvNtt(Poly* f) {
  int i = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      i32 zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        i16 t = f->c[j];
        f->c[j] = AddModQ(t, f->c[j + len]);
        f->c[j + len] = Reduce(zeta * (f->c[j + len] - t));
      }
    }
  }
  // Each of the seven layers doubled the values; 3303 is the inverse of 128, as 128 x 3303 = 127 q
  // + 1.
  for (int j = 0; j < kN; ++j) f->c[j] = Reduce(f->c[j] * 3303);
}

// out += a o b in the NTT domain.
void MlKemMulNttAcc(Poly* out, const Poly* a, const Poly* b) {
  for (int g = 0; g < 64; ++g) {
    for (int half = 0; half < 2; ++half) {
      // Each pair is a product modulo X^2 - gamma, and neighbouring pairs use opposite signs of
      // one zeta: 17 and 3312 for g = 0.
      i32 gamma = half == 0 ? kZetas[64 + g] : kQ - kZetas[64 + g];
      int k = 4 * g + 2 * half;
      // Just one factor may be unreduced: 2 x 4095 x 3328 is about 27.3 million and fits Reduce,
      // but 2 x 4095 x 4095 would not. out must already be in 0..q-1, so callers zero it before
      // the first product.
      i32 a0 = a->c[k], a1 = a->c[k + 1], b0 = b->c[k], b1 = b->c[k + 1];
      // Both sums stay below 3 x 10^7 (a may hold 12-bit values from a key), where Reduce is exact.
      i32 c0 = Reduce(a0 * b0 + Reduce(a1 * b1) * gamma);
      i32 c1 = Reduce(a0 * b1 + a1 * b0);
      out->c[k] = AddModQ(out->c[k], c0);
      out->c[k + 1] = AddModQ(out->c[k + 1], c1);
    }
  }
}

// out may be a or b, since each coefficient is read before it is written.
void MlKemPolyAdd(Poly* out, const Poly* a, const Poly* b) {
  for (int j = 0; j < kN; ++j) out->c[j] = Reduce(a->c[j] + b->c[j]);
}

void MlKemPolySub(Poly* out, const Poly* a, const Poly* b) {
  for (int j = 0; j < kN; ++j) out->c[j] = Reduce(a->c[j] - b->c[j]);
}

// Packs two 12-bit values into three bytes, low bits first: 0x123 and 0x456 become 23 61 45.
void MlKemPolyToBytes12(u8* out, const Poly* a) {
  for (int j = 0; j < kN / 2; ++j) {
    u16 x = static_cast<u16>(Reduce(a->c[2 * j])), y = static_cast<u16>(Reduce(a->c[2 * j + 1]));
    out[3 * j] = static_cast<u8>(x);
    out[3 * j + 1] = static_cast<u8>((x >> 8) | (y << 4));
    out[3 * j + 2] = static_cast<u8>(y >> 4);
  }
}

// Values from 3329 to 4095 are kept as they are; MlKemMulNttAcc can take them in one factor.
void MlKemPolyFromBytes12(Poly* out, const u8* in) {
  for (int j = 0; j < kN / 2; ++j) {
    out->c[2 * j] = static_cast<i16>((in[3 * j] | (in[3 * j + 1] << 8)) & 0xFFF);
    out->c[2 * j + 1] = static_cast<i16>(((in[3 * j + 1] >> 4) | (in[3 * j + 2] << 4)) & 0xFFF);
  }
}

// Rounds x 2^d / q to nearest, modulo 2^d, without a division whose time could depend on a secret.
// 20642679 is 2^36 / q rounded up; m is 2^d times it and the added constant 1664 times it, giving
// floor((x 2^d + 1664) / q). With d = 1, 832 gives 0, 833 to 2496 give 1, and 2497 gives 2, which
// the mask wraps to 0. x must be in 0..q-1.
inline u32 Compress(i32 x, u64 m, int d) {
  return static_cast<u32>(((static_cast<u64>(x) * m + 34349417856ull) >> 36) & ((1u << d) - 1));
}

void MlKemCompress10(u8* out, const Poly* a) {
  for (int j = 0; j < kN / 4; ++j) {
    u32 t[4];
    for (int k = 0; k < 4; ++k) t[k] = Compress(a->c[4 * j + k], 21138103296ull, 10);
    out[5 * j] = static_cast<u8>(t[0]);
    out[5 * j + 1] = static_cast<u8>((t[0] >> 8) | (t[1] << 2));
    out[5 * j + 2] = static_cast<u8>((t[1] >> 6) | (t[2] << 4));
    out[5 * j + 3] = static_cast<u8>((t[2] >> 4) | (t[3] << 6));
    out[5 * j + 4] = static_cast<u8>(t[3] >> 2);
  }
}

void MlKemDecompress10(Poly* out, const u8* in) {
  for (int j = 0; j < kN / 4; ++j) {
    const u8* b = in + 5 * j;
    u32 t[4] = {(b[0] | (static_cast<u32>(b[1]) << 8)) & 0x3FF, ((b[1] >> 2) | (static_cast<u32>(b[2]) << 6)) & 0x3FF,
                ((b[2] >> 4) | (static_cast<u32>(b[3]) << 4)) & 0x3FF, ((b[3] >> 6) | (static_cast<u32>(b[4]) << 2)) & 0x3FF};
    // Rounds t q / 1024; the largest input, 1023, gives 3326, so no reduction is needed.
    for (int k = 0; k < 4; ++k) out->c[4 * j + k] = static_cast<i16>((t[k] * kQ + 512) >> 10);
  }
}

void MlKemCompress4(u8* out, const Poly* a) {
  for (int j = 0; j < kN / 2; ++j)
    out[j] = static_cast<u8>(Compress(a->c[2 * j], 330282864ull, 4) | (Compress(a->c[2 * j + 1], 330282864ull, 4) << 4));
}

void MlKemDecompress4(Poly* out, const u8* in) {
  for (int j = 0; j < kN / 2; ++j) {
    out->c[2 * j] = static_cast<i16>(((in[j] & 15) * kQ + 8) >> 4);
    out->c[2 * j + 1] = static_cast<i16>(((in[j] >> 4) * kQ + 8) >> 4);
  }
}

// A bit is 1 when its coefficient is nearer q / 2 than 0 or q, which absorbs the noise left by
// decryption.
void MlKemPolyToMessage(u8* out, const Poly* a) {
  for (int i = 0; i < 32; ++i) {
    u32 byte = 0;
    for (int b = 0; b < 8; ++b) byte |= Compress(a->c[8 * i + b], 41285358ull, 1) << b;
    out[i] = static_cast<u8>(byte);
  }
}

void MlKemPolyFromMessage(Poly* out, const u8* m) {
  for (int i = 0; i < 32; ++i)
    for (int b = 0; b < 8; ++b) {
      u32 bit = (m[i] >> b) & 1;
      u32 mask = static_cast<u32>(ValueBarrier32(0 - bit));
      // 1665 is q / 2 rounded up, the point farthest from 0. The mask picks it or 0 without
      // branching on a message bit.
      out->c[8 * i + b] = static_cast<i16>(mask & 1665);
    }
}

void MlKemCbd2(Poly* out, const u8* in) {
  for (int w = 0; w < 32; ++w) {
    u32 t = in[4 * w] | (static_cast<u32>(in[4 * w + 1]) << 8) | (static_cast<u32>(in[4 * w + 2]) << 16) |
            (static_cast<u32>(in[4 * w + 3]) << 24);
    // Adds neighbouring bits into 2-bit fields holding 0 to 2, so nothing carries between fields.
    // Each coefficient is then one field minus the next: bits 0011 give 2, and 0100 gives -1,
    // stored as 3328.
    u32 b = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (int j = 0; j < 8; ++j) {
      i32 x = static_cast<i32>((b >> (4 * j)) & 3) - static_cast<i32>((b >> (4 * j + 2)) & 3);
      out->c[8 * w + j] = Reduce(x);
    }
  }
}

// 128 bytes supply four bits for each of 256 coefficients. A nonce must not repeat under one seed,
// or two noise polynomials would be equal.
void MlKemNoisePoly(Poly* out, const u8* seed, u8 nonce) {
  u8 input[33], buf[128];
  memcpy(input, seed, 32);
  input[32] = nonce;
  Shake256(input, 33, buf, 128);
  MlKemCbd2(out, buf);
  WipeBytes(input, sizeof input);
  WipeBytes(buf, sizeof buf);
}

// Matrix entry from SHAKE128(rho || a || b); rejection on bytes derived from the public seed.
void SampleNtt(Poly* out, const u8* rho, u8 a, u8 b) {
  NKeccak x;
  KeccakInit(&x, kKeccakShake128);
  u8 input[34];
  memcpy(input, rho, 32);
  input[32] = a;
  input[33] = b;
  KeccakAbsorb(&x, input, 34);
  // 168 is the SHAKE128 rate and a multiple of 3, so no triple straddles two blocks. A block
  // yields at most 112 coefficients, so at least three are squeezed.
  u8 block[168];
  int filled = 0;
  while (filled < kN) {
    KeccakSqueeze(&x, block, 168);
    for (int p = 0; p + 3 <= 168 && filled < kN; p += 3) {
      i32 d1 = block[p] + 256 * (block[p + 1] & 15);
      i32 d2 = (block[p + 1] >> 4) + 16 * block[p + 2];
      if (d1 < kQ) out->c[filled++] = static_cast<i16>(d1);
      // d1 may have just filled the last place, so the count is checked again.
      if (d2 < kQ && filled < kN) out->c[filled++] = static_cast<i16>(d2);
    }
  }
  KeccakWipe(&x);
}

// Computes t = A s + e wholly in NTT form and stores both t and s that way, which spares
// encryption and decryption a transform.
void KpkeKeyGen(const u8* d, u8* ekOut, u8* dkPkeOut) {
  u8 input[33], rhoSigma[64];
  memcpy(input, d, 32);
  input[32] = kK;
  Sha3_512(input, 33, rhoSigma);
  // SampleNtt branches on values derived from rho; sigma, the other half, remains secret.
  CtDeclassify(rhoSigma, 32);  // rho is published in ek
  const u8* rho = rhoSigma;
  const u8* sigma = rhoSigma + 32;
  Poly s[kK], e, t, a;
  for (int i = 0; i < kK; ++i) {
    MlKemNoisePoly(&s[i], sigma, static_cast<u8>(i));
    MlKemNtt(&s[i]);
  }
  for (int i = 0; i < kK; ++i) {
    MlKemNoisePoly(&e, sigma, static_cast<u8>(kK + i));
    MlKemNtt(&e);
    memset(&t, 0, sizeof t);
    for (int j = 0; j < kK; ++j) {
      // The indices go in as (j, i) here and as (i, j) in KpkeEncrypt, which uses the transposed
      // matrix. Decryption works only while the two orders differ.
      SampleNtt(&a, rho, static_cast<u8>(j), static_cast<u8>(i));
      MlKemMulNttAcc(&t, &a, &s[j]);
    }
    MlKemPolyAdd(&t, &t, &e);
    MlKemPolyToBytes12(ekOut + 384 * i, &t);
    MlKemPolyToBytes12(dkPkeOut + 384 * i, &s[i]);
  }
  memcpy(ekOut + 1152, rho, 32);
  WipeBytes(input, sizeof input); WipeBytes(rhoSigma, sizeof rhoSigma); WipeBytes(s, sizeof s);
  WipeBytes(&e, sizeof e); WipeBytes(&t, sizeof t); WipeBytes(&a, sizeof a);
}

// Computes v - s u, where the matrix terms cancel and leave the encoded message plus small noise.
void KpkeDecrypt(const u8* dkPke, const u8* ciphertext, u8* mOut) {
  Poly acc, u, s, v;
  memset(&acc, 0, sizeof acc);
  for (int i = 0; i < kK; ++i) {
    MlKemDecompress10(&u, ciphertext + 320 * i);
    MlKemNtt(&u);
    MlKemPolyFromBytes12(&s, dkPke + 384 * i);
    MlKemMulNttAcc(&acc, &s, &u);
  }
  MlKemInvNtt(&acc);
  MlKemDecompress4(&v, ciphertext + 960);
  MlKemPolySub(&v, &v, &acc);
  MlKemPolyToMessage(mOut, &v);
  WipeBytes(&acc, sizeof acc); WipeBytes(&u, sizeof u); WipeBytes(&s, sizeof s); WipeBytes(&v, sizeof v);
}

}  // namespace

bool MlKemCheckEkModulus(const u8 ek[1184]) {
  u32 bad = 0;
  for (int j = 0; j < 384; ++j) {
    u32 x = (ek[3 * j] | (static_cast<u32>(ek[3 * j + 1]) << 8)) & 0xFFF;
    u32 y = ((ek[3 * j + 1] >> 4) | (static_cast<u32>(ek[3 * j + 2]) << 4)) & 0xFFF;
    // The subtraction wraps and sets bit 31 only for a value above 3328: 3329 gives 0xFFFFFFFF.
    // The OR gathers all pairs with no early exit.
    bad |= (static_cast<u32>(3328) - x) | (static_cast<u32>(3328) - y);
  }
  return ((ValueBarrier32(bad) >> 31) & 1) == 0;
}

// Fully determined by ek, m and r, which lets MlKemDecaps repeat an encryption and compare. Nonces
// 0-2 go to y, 3-5 to the noise of u and 6 to that of v.
void KpkeEncrypt(const u8 ek[1184], const u8 m[32], const u8 r[32], u8 ciphertextOut[1088]) {
  const u8* rho = ek + 1152;
  Poly y[kK], e, u, a, t, v;
  for (int i = 0; i < kK; ++i) {
    MlKemNoisePoly(&y[i], r, static_cast<u8>(i));
    MlKemNtt(&y[i]);
  }
  for (int i = 0; i < kK; ++i) {
    memset(&u, 0, sizeof u);
    for (int j = 0; j < kK; ++j) {
      SampleNtt(&a, rho, static_cast<u8>(i), static_cast<u8>(j));
      MlKemMulNttAcc(&u, &a, &y[j]);
    }
    MlKemInvNtt(&u);
    MlKemNoisePoly(&e, r, static_cast<u8>(kK + i));
    MlKemPolyAdd(&u, &u, &e);
    MlKemCompress10(ciphertextOut + 320 * i, &u);
  }
  memset(&v, 0, sizeof v);
  for (int j = 0; j < kK; ++j) {
    MlKemPolyFromBytes12(&t, ek + 384 * j);
    MlKemMulNttAcc(&v, &t, &y[j]);
  }
  MlKemInvNtt(&v);
  MlKemNoisePoly(&e, r, static_cast<u8>(2 * kK));
  MlKemPolyAdd(&v, &v, &e);
  MlKemPolyFromMessage(&t, m);
  MlKemPolyAdd(&v, &v, &t);
  MlKemCompress4(ciphertextOut + 960, &v);
  WipeBytes(y, sizeof y); WipeBytes(&e, sizeof e); WipeBytes(&u, sizeof u); WipeBytes(&a, sizeof a);
  WipeBytes(&t, sizeof t); WipeBytes(&v, sizeof v);
}

bool MlKemKeyGen(const u8 d[32], const u8 z[32], u8 ekOut[1184], u8 dkOut[2400]) {
  if (!d || !z || !ekOut || !dkOut) {
    auto clear = [&](u8* out, i32 n) {
      if (out && !RangesOverlap(out, n, d, d ? 32 : 0) && !RangesOverlap(out, n, z, z ? 32 : 0)) WipeBytes(out, n);
    };
    clear(ekOut, kMlKemEkBytes);
    clear(dkOut, kMlKemDkBytes);
    return false;
  }
  if (RangesOverlap(ekOut, kMlKemEkBytes, dkOut, kMlKemDkBytes)) return false;
  // The seeds are copied before any output is written, so an output may overlap d or z.
  u8 seeds[64];
  memcpy(seeds, d, 32);
  memcpy(seeds + 32, z, 32);
  KpkeKeyGen(seeds, ekOut, dkOut);
  // dk holds s in bytes 0..1151, ek up to 2335, H(ek) up to 2367, then z. MlKemDecaps reads it by
  // the same offsets.
  memcpy(dkOut + 1152, ekOut, kMlKemEkBytes);
  Sha3_256(ekOut, kMlKemEkBytes, dkOut + 2336);
  memcpy(dkOut + 2368, seeds + 32, 32);
  WipeBytes(seeds, sizeof seeds);
  return true;
}

bool MlKemDecaps(const u8 dk[2400], const u8 ciphertext[1088], u8 secretOut[32]) {
  if (!dk || !ciphertext) {
    if (secretOut && !RangesOverlap(secretOut, 32, dk, dk ? kMlKemDkBytes : 0) &&
        !RangesOverlap(secretOut, 32, ciphertext, ciphertext ? kMlKemCiphertextBytes : 0))
      WipeBytes(secretOut, 32);
    return false;
  }
  // Nothing is wiped on overlap, as that would destroy part of the key or ciphertext.
  if (!secretOut || RangesOverlap(secretOut, 32, dk, kMlKemDkBytes) ||
      RangesOverlap(secretOut, 32, ciphertext, kMlKemCiphertextBytes))
    return false;
  const u8* ek = dk + 1152;
  const u8* hek = dk + 2336;
  const u8* z = dk + 2368;
  u8 hash[32];
  Sha3_256(ek, kMlKemEkBytes, hash);
  bool keyOk = MlKemCheckEkModulus(ek) && CtMemEqual(hash, hek, 32);
  WipeBytes(hash, sizeof hash);
  if (!keyOk) {
    WipeBytes(secretOut, 32);
    return false;
  }
  u8 mh[64], kr[64], kBar[32], c2[1088];
  KpkeDecrypt(dk, ciphertext, mh);
  memcpy(mh + 32, hek, 32);
  // The first half of kr is the candidate secret and the second the randomness for encrypting
  // again; hashing in H(ek) ties both to this key.
  Sha3_512(mh, 64, kr);
  // The rejection secret is derived from z and the ciphertext before the comparison and whatever
  // its result, so the work done does not reveal a mismatch.
  NKeccak x;
  KeccakInit(&x, kKeccakShake256);
  KeccakAbsorb(&x, z, 32);
  KeccakAbsorb(&x, ciphertext, kMlKemCiphertextBytes);
  KeccakFinal(&x, kBar, 32);
  KeccakWipe(&x);
  KpkeEncrypt(ek, mh, kr + 32, c2);
  CtSelectBytes(CtMemEqual(ciphertext, c2, kMlKemCiphertextBytes), kr, kBar, secretOut, 32);
  WipeBytes(mh, sizeof mh); WipeBytes(kr, sizeof kr); WipeBytes(kBar, sizeof kBar); WipeBytes(c2, sizeof c2);
  return true;
}

bool HybridKeyShareGenerate(const u8 x25519Private[32], const u8 d[32], const u8 z[32], u8 shareOut[1216],
                            u8 dkOut[2400]) {
  if (!x25519Private || !d || !z || !shareOut || !dkOut) return false;
  // ek is built locally, so shareOut is untouched if key generation fails. x25519Private is read
  // last and must not overlap either output.
  u8 ek[kMlKemEkBytes] = {0};
  if (!MlKemKeyGen(d, z, ek, dkOut)) return false;
  memcpy(shareOut, ek, kMlKemEkBytes);
  X25519PublicKey(x25519Private, shareOut + kMlKemEkBytes);
  return true;
}

bool HybridSharedSecret(const u8 serverShare[1120], const u8 x25519Private[32], const u8 dk[2400], u8 secretOut[64]) {
  if (!serverShare || !x25519Private || !dk || !secretOut) return false;
  // Both secrets stay local until both exchanges succeed, so a failure leaves secretOut unwritten.
  u8 ss1[32], ss2[32];
  if (!MlKemDecaps(dk, serverShare, ss1)) return false;
  if (!X25519(x25519Private, serverShare + kMlKemCiphertextBytes, ss2)) {
    WipeBytes(ss1, sizeof ss1);
    return false;
  }
  memcpy(secretOut, ss1, 32);
  memcpy(secretOut + 32, ss2, 32);
  WipeBytes(ss1, sizeof ss1);
  WipeBytes(ss2, sizeof ss2);
  return true;
}
