/*
 * Seals by encrypting and then authenticating the ciphertext, and opens by checking the tag before
 * anything is decrypted. Keystream block 0 supplies the one-time Poly1305 key, so message data
 * starts at block 1 on every path. Sealing picks an AVX-512, a stitched AVX2 or a general route
 * after the shared argument checks, and the routes authenticate the same byte sequence: padded
 * AAD, padded ciphertext, then both lengths. Opening uses the general MAC route, which rebuilds
 * the expected tag from the received ciphertext.
 */
#include "NChaChaPoly.h"

#include <string.h>

#include "NBufferOverlap.h"
#include "NChaCha20.h"
#include "NChaCha20Avx2.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

namespace {

const u8 kZeros[16] = {};

bool OutOverlaps(const u8* out, const u8* text, i32 len, const u8* key, const u8* nonce, const u8* aad,
                 i32 aadLen, const u8* tag) {
  // Callers have already refused negative lengths; a negative len would turn into a huge range
  // here.
  u64 n = static_cast<u64>(len);
  return BuffersOverlapDistinct(out, text, n) || RangesOverlap(out, n, key, 32) || RangesOverlap(out, n, nonce, 12) ||
         (aadLen > 0 && RangesOverlap(out, n, aad, static_cast<u64>(aadLen))) || RangesOverlap(out, n, tag, 16);
}

void MacOver(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* ciphertext, i32 len,
             u8 tag[16]) {
  u8 otk[32];
  ChaChaPolyOneTimeKey(key, nonce, otk);
  NPoly1305 ctx;
  Poly1305Init(&ctx, otk);
  ChaChaPolyMac(&ctx, aad, aadLen, ciphertext, len);
  Poly1305Final(&ctx, tag);
  Poly1305Wipe(&ctx);
  WipeBytes(otk, sizeof otk);
}

// Data, then zeros up to a multiple of 16.
void MacPadded(NPoly1305* ctx, const u8* data, i32 len) {
  // Empty data adds nothing, not even a block of zeros. Otherwise 20 bytes, for example, are
  // followed by 12 zeros, and 32 bytes by none.
  if (len <= 0) return;
  Poly1305Update(ctx, data, len);
  if (len % 16) Poly1305Update(ctx, kZeros, 16 - len % 16);
}

// The lengths are byte counts before padding, 8 bytes each in little-endian order. They separate
// inputs that padding alone would make equal, such as data with and without a trailing zero byte.
void MacLengths(NPoly1305* ctx, i32 aadLen, i32 len) {
  u8 lengths[16] = {};
  u64 a = static_cast<u64>(aadLen), n = static_cast<u64>(len);
  memcpy(lengths, &a, 8);
  memcpy(lengths + 8, &n, 8);
  Poly1305Update(ctx, lengths, 16);
  WipeBytes(lengths, sizeof lengths);
}

// Seal in one pass for long messages on AVX2: while the vector core encrypts 512 bytes, the general-purpose
// multiplier authenticates the 512 bytes before them. Same result as encrypting, then authenticating.
// Arguments are checked by the caller; len >= 1024.
void SealStitched(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* plaintext, i32 len,
                  u8* out, u8 tag[16]) {
  u8 otk[32];
  ChaChaPolyOneTimeKey(key, nonce, otk);
  NPoly1305 ctx;
  Poly1305Init(&ctx, otk);
  // The padded AAD ends on a 16-byte boundary, so the wide form can take over with whole blocks.
  MacPadded(&ctx, aad, aadLen);
  u32 state[16];
  ChaCha20InitState(key, nonce, 0, state);
  NPoly1305Wide wide;
  Poly1305WideFrom(&wide, &ctx);
  i32 chunks = len / 512;
  // The first chunk has no ciphertext before it to authenticate, so it is encrypted alone, from
  // counter 1.
  ChaCha20Blocks8Avx2(state, 1, plaintext, out);
  // Pass i encrypts chunk i while absorbing chunk i - 1, already final in out. After the loop the
  // last whole chunk is still missing from the MAC.
  for (i32 i = 1; i < chunks; ++i)
    ChaCha20Blocks8MacAvx2(state, 1 + 8 * static_cast<u32>(i), plaintext + 512 * i, out + 512 * i, &wide,
                           out + 512 * (i - 1));
  WipeStack(2048);
  Poly1305WideTo(&wide, &ctx);
  i32 done = 512 * chunks;
  // The remainder cannot overflow the counter: len < 2^31 bytes is under 2^26 blocks.
  if (done < len) ChaCha20Xor(key, nonce, 1 + 8 * static_cast<u32>(chunks), plaintext + done, len - done, out + done);
  // Starts 512 bytes back to include that last chunk. For len = 1300 chunks is 2 and done 1024;
  // the last 276 bytes were encrypted from counter 17, and this call absorbs 788 bytes from offset
  // 512.
  MacPadded(&ctx, out + done - 512, len - done + 512);
  MacLengths(&ctx, aadLen, len);
  Poly1305Final(&ctx, tag);
  Poly1305Wipe(&ctx);
  WipeBytes(&wide, sizeof wide);
  WipeBytes(state, sizeof state);
  WipeBytes(otk, sizeof otk);
}

// Seal in two passes on AVX-512: the sixteen-block ChaCha20 core makes the one-time key with the first
// fifteen message blocks, then the eight-lane Poly1305 authenticates the ciphertext.
void SealAvx512(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* plaintext, i32 len,
                u8* out, u8 tag[16]) {
  u32 state[16];
  u8 block0[64];
  ChaCha20InitState(key, nonce, 0, state);
  ChaCha20Avx512Seal(state, plaintext, len, out, block0);
  NPoly1305 ctx;
  // The first 32 bytes of block 0 are the one-time key, the same bytes ChaChaPolyOneTimeKey
  // returns.
  Poly1305Init(&ctx, block0);
  ChaChaPolyMac(&ctx, aad, aadLen, out, len);
  Poly1305Final(&ctx, tag);
  Poly1305Wipe(&ctx);
  WipeBytes(block0, sizeof block0);
  WipeBytes(state, sizeof state);
}

}  // namespace

void ChaChaPolyOneTimeKey(const u8 key[32], const u8 nonce[12], u8 out[32]) {
  u8 block[64];
  ChaCha20Block(key, nonce, 0, block);
  memcpy(out, block, 32);
  WipeBytes(block, sizeof block);
}

void ChaChaPolyMac(NPoly1305* ctx, const u8* aad, i32 aadLen, const u8* ciphertext, i32 len) {
  MacPadded(ctx, aad, aadLen);
  MacPadded(ctx, ciphertext, len);
  MacLengths(ctx, aadLen, len);
}

i32 ChaChaPolySeal(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* plaintext, i32 len,
                   u8* out, u8 tag[16]) {
  // Tested first because the other refusals write zeros to tag.
  if (!tag) return 0;
  if (!key || !nonce || aadLen < 0 || len < 0 || (aadLen > 0 && !aad)) {
    WipeBytes(tag, 16);
    return 0;
  }
  if (len > 0) {
    if (!plaintext || !out || OutOverlaps(out, plaintext, len, key, nonce, aad, aadLen, tag)) {
      WipeBytes(tag, 16);
      return 0;
    }
    if (CpuHasAvx512()) {
      SealAvx512(key, nonce, aad, aadLen, plaintext, len, out, tag);
      return 1;
    }
    // 1024 bytes give two chunks of 512, the least for which a stitched pass runs.
    if (len >= 1024 && CpuHasAvx2()) {
      SealStitched(key, nonce, aad, aadLen, plaintext, len, out, tag);
      return 1;
    }
    if (!ChaCha20Xor(key, nonce, 1, plaintext, len, out)) {
      WipeBytes(tag, 16);
      return 0;
    }
  }
  MacOver(key, nonce, aad, aadLen, len > 0 ? out : nullptr, len, tag);
  return 1;
}

bool ChaChaPolyOpen(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* ciphertext,
                    i32 len, const u8 tag[16], u8* out) {
  if (!key || !nonce || !tag || aadLen < 0 || len < 0 || (aadLen > 0 && !aad) || (len > 0 && !ciphertext)) {
    if (out && len > 0) WipeBytes(out, static_cast<u64>(len));
    return false;
  }
  if (len > 0) {
    if (!out) return false;
    if (OutOverlaps(out, ciphertext, len, key, nonce, aad, aadLen, tag)) {
      // A refused out is zeroed unless it touches the ciphertext, which the wipe would destroy.
      if (!RangesOverlap(out, static_cast<u64>(len), ciphertext, static_cast<u64>(len)))
        WipeBytes(out, static_cast<u64>(len));
      return false;
    }
  }
  u8 expected[16];
  // The MAC comes before decryption: with out equal to ciphertext, decrypting would overwrite the
  // bytes to be checked, and unverified plaintext must not reach the caller.
  MacOver(key, nonce, aad, aadLen, ciphertext, len, expected);
  u8 match = CtTagEqual(expected, tag, 16);
  WipeBytes(expected, sizeof expected);
  if (!match) {
    // When opening in place, this also erases the caller's ciphertext.
    if (out && len > 0) WipeBytes(out, static_cast<u64>(len));
    return false;
  }
  if (len == 0) return true;
  if (!ChaCha20Xor(key, nonce, 1, ciphertext, len, out)) {
    WipeBytes(out, static_cast<u64>(len));
    return false;
  }
  return true;
}
