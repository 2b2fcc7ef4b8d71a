// Bitsliced AES: eight 32-bit planes hold two blocks (bit 16s + i of plane j is bit j of byte i of block
// s), so every operation is logic on whole words with no table and no branch on key or data. The S-box
// is the inversion in GF(2^8) as x^254 built from bitsliced multiplications, then the affine map.
#include <string.h>

#include "NAes.h"
#include "NWipe.h"

namespace {

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, on planes.
void GfMul(const u32 a[8], const u32 b[8], u32 out[8]) {
  u32 p[15] = {};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) p[i + j] ^= a[i] & b[j];
  for (int k = 14; k >= 8; --k) {
    p[k - 4] ^= p[k];
    p[k - 5] ^= p[k];
    p[k - 7] ^= p[k];
    p[k - 8] ^= p[k];
  }
  memcpy(out, p, 32);
}

// Squaring is linear: coefficient i moves to 2i, then the same reduction.
void GfSquare(const u32 a[8], u32 out[8]) {
  u32 p[15] = {};
  for (int i = 0; i < 8; ++i) p[2 * i] = a[i];
  for (int k = 14; k >= 8; --k) {
    p[k - 4] ^= p[k];
    p[k - 5] ^= p[k];
    p[k - 7] ^= p[k];
    p[k - 8] ^= p[k];
  }
  memcpy(out, p, 32);
}

void LoadBlock(u32 planes[8], const u8* in, int slot) {
  for (int i = 0; i < 16; ++i) {
    u32 b = in[i];
    for (int j = 0; j < 8; ++j) planes[j] |= ((b >> j) & 1u) << (16 * slot + i);
  }
}

void StoreBlock(const u32 planes[8], u8* out, int slot) {
  for (int i = 0; i < 16; ++i) {
    u32 b = 0;
    for (int j = 0; j < 8; ++j) b |= ((planes[j] >> (16 * slot + i)) & 1u) << j;
    out[i] = static_cast<u8>(b);
  }
}

// Row r of a column group moves 4r bit positions down within each 16-bit half.
u32 ShiftRowsPlane(u32 x) {
  u32 r1 = x & 0x22222222u, r2 = x & 0x44444444u, r3 = x & 0x88888888u;
  return (x & 0x11111111u) | ((r1 >> 4) & 0x0FFF0FFFu) | ((r1 << 12) & 0xF000F000u) |
         ((r2 >> 8) & 0x00FF00FFu) | ((r2 << 8) & 0xFF00FF00u) | ((r3 >> 12) & 0x000F000Fu) |
         ((r3 << 4) & 0xFFF0FFF0u);
}

// Byte r of each column takes byte r + k of the same column.
u32 Rot1(u32 x) { return ((x >> 1) & 0x77777777u) | ((x << 3) & 0x88888888u); }
u32 Rot2(u32 x) { return ((x >> 2) & 0x33333333u) | ((x << 2) & 0xCCCCCCCCu); }
u32 Rot3(u32 x) { return ((x >> 3) & 0x11111111u) | ((x << 1) & 0xEEEEEEEEu); }

// out_r = 2(a_r + a_{r+1}) + a_{r+1} + a_{r+2} + a_{r+3}; times 2 moves each plane up one place and
// folds plane 7 into planes 0, 1, 3 and 4.
void MixColumns(u32 s[8]) {
  u32 t[8], rest[8];
  for (int j = 0; j < 8; ++j) {
    u32 r1 = Rot1(s[j]);
    t[j] = s[j] ^ r1;
    rest[j] = r1 ^ Rot2(s[j]) ^ Rot3(s[j]);
  }
  u32 top = t[7];
  s[0] = top ^ rest[0];
  s[1] = t[0] ^ top ^ rest[1];
  s[2] = t[1] ^ rest[2];
  s[3] = t[2] ^ top ^ rest[3];
  s[4] = t[3] ^ top ^ rest[4];
  s[5] = t[4] ^ rest[5];
  s[6] = t[5] ^ rest[6];
  s[7] = t[6] ^ rest[7];
}

void AddRoundKey(u32 s[8], const u32 rk[8]) {
  for (int j = 0; j < 8; ++j) s[j] ^= rk[j];
}

}  // namespace

void AesBitslicedSbox(u32 x[8]) {
  // x^254 = x^-1 (0 stays 0): x^2, x^3, x^12, x^15, x^240, x^252, x^254.
  u32 x2[8], x3[8], x12[8], x15[8], t[8];
  GfSquare(x, x2);
  GfMul(x2, x, x3);
  GfSquare(x3, t);
  GfSquare(t, x12);
  GfMul(x12, x3, x15);
  GfSquare(x15, t);
  for (int i = 0; i < 3; ++i) GfSquare(t, t);  // x^240
  GfMul(t, x12, t);                            // x^252
  GfMul(t, x2, t);                             // x^254
  // Affine map: b_i ^ b_{i+4} ^ b_{i+5} ^ b_{i+6} ^ b_{i+7} ^ c_i with c = 0x63.
  for (int i = 0; i < 8; ++i) {
    u32 v = t[i] ^ t[(i + 4) & 7] ^ t[(i + 5) & 7] ^ t[(i + 6) & 7] ^ t[(i + 7) & 7];
    x[i] = ((0x63 >> i) & 1) ? ~v : v;
  }
  WipeBytes(x2, sizeof x2);
  WipeBytes(x3, sizeof x3);
  WipeBytes(x12, sizeof x12);
  WipeBytes(x15, sizeof x15);
  WipeBytes(t, sizeof t);
}

u32 AesSoftSubWord(u32 word) {
  u32 planes[8] = {};
  u8 bytes[16] = {};
  memcpy(bytes, &word, 4);
  LoadBlock(planes, bytes, 0);
  AesBitslicedSbox(planes);
  StoreBlock(planes, bytes, 0);
  u32 r;
  memcpy(&r, bytes, 4);
  WipeBytes(planes, sizeof planes);
  WipeBytes(bytes, sizeof bytes);
  return r;
}

void AesSoftExpandKey(const u8* key, i32 keyLength, i32* rounds, u32 roundKeys[15][8]) {
  i32 nk = keyLength / 4;
  i32 nr = nk + 6;
  u32 w[60];
  memcpy(w, key, static_cast<size_t>(keyLength));
  u32 rcon = 1;
  for (i32 i = nk; i < 4 * (nr + 1); ++i) {
    u32 temp = w[i - 1];
    if (i % nk == 0) {
      temp = AesSoftSubWord((temp >> 8) | (temp << 24)) ^ rcon;
      rcon = ((rcon << 1) ^ (0x1B & (0u - (rcon >> 7)))) & 0xFF;
    } else if (nk == 8 && i % 8 == 4) {
      temp = AesSoftSubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  for (i32 r = 0; r <= nr; ++r) {
    u32 planes[8] = {};
    const u8* bytes = reinterpret_cast<const u8*>(w + 4 * r);
    LoadBlock(planes, bytes, 0);
    for (int j = 0; j < 8; ++j) roundKeys[r][j] = planes[j] | (planes[j] << 16);
    WipeBytes(planes, sizeof planes);
  }
  *rounds = nr;
  WipeBytes(w, sizeof w);
}

i32 AesSoftSetKey(NAesContext* ctx, const u8* key, i32 keyLength) {
  if (!ctx) return 0;
  AesCtxWipe(ctx);
  if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return 0;
  AesSoftExpandKey(key, keyLength, &ctx->rounds, ctx->softRoundKeys);
  ctx->backend = kAesBackendSoft;
  return 1;
}

void AesSoftEncryptBlocks(u32 s[8], i32 rounds, const u32 rk[15][8]) {
  for (i32 r = 1; r < rounds; ++r) {
    AddRoundKey(s, rk[r - 1]);
    AesBitslicedSbox(s);
    for (int j = 0; j < 8; ++j) s[j] = ShiftRowsPlane(s[j]);
    MixColumns(s);
  }
  AddRoundKey(s, rk[rounds - 1]);
  AesBitslicedSbox(s);
  for (int j = 0; j < 8; ++j) s[j] = ShiftRowsPlane(s[j]);
  AddRoundKey(s, rk[rounds]);
}

void AesSoftEncryptBlock(const u32 roundKeys[15][8], i32 rounds, const u8* in, u8* out) {
  u32 planes[8] = {};
  LoadBlock(planes, in, 0);
  AesSoftEncryptBlocks(planes, rounds, roundKeys);
  StoreBlock(planes, out, 0);
  WipeBytes(planes, sizeof planes);
}

void AesSoftCtr(const u32 roundKeys[15][8], i32 rounds, u8 counter[16], const u8* in, i32 length, u8* out) {
  u32 planes[8];
  u8 ks[32];
  i32 done = 0;
  while (length - done >= 32) {
    memset(planes, 0, sizeof planes);
    LoadBlock(planes, counter, 0);
    AesCounterIncrement(counter);
    LoadBlock(planes, counter, 1);
    AesCounterIncrement(counter);
    AesSoftEncryptBlocks(planes, rounds, roundKeys);
    StoreBlock(planes, ks, 0);
    StoreBlock(planes, ks + 16, 1);
    for (int i = 0; i < 32; ++i) out[done + i] = static_cast<u8>(in[done + i] ^ ks[i]);
    done += 32;
  }
  while (done < length) {
    memset(planes, 0, sizeof planes);
    LoadBlock(planes, counter, 0);
    AesCounterIncrement(counter);
    AesSoftEncryptBlocks(planes, rounds, roundKeys);
    StoreBlock(planes, ks, 0);
    i32 n = length - done < 16 ? length - done : 16;
    for (i32 i = 0; i < n; ++i) out[done + i] = static_cast<u8>(in[done + i] ^ ks[i]);
    done += n;
  }
  WipeBytes(planes, sizeof planes);
  WipeBytes(ks, sizeof ks);
}
