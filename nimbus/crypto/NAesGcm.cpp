/*
 * Seals and opens messages with AES-GCM. A seal with a 12-byte IV goes to a one-pass kernel when
 * the processor has one; other seals, and every open, work through an NGcmState on the stack.
 * StateInit derives the hash key and J0, CtrFromJ0 turns text into ciphertext or back, and
 * ComputeTag hashes the ciphertext. Seal therefore encrypts before it computes the tag, while open
 * checks the tag before it decrypts, and both end with StateWipe once StateInit has run.
 */
#include "NAesGcm.h"

#include <string.h>

#include "NAesGcmNi.h"
#include "NAesGcmVaes.h"
#include "NBufferOverlap.h"
#include "NConstantTime.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

namespace {

// Everything one call derives from the key and IV.
struct NGcmState {
  NAesContext aes;
  alignas(16) u8 h[16];
  // Filled only for kGhashClmul; otherwise it stays zero and GHASH is also handed h itself.
  NGhashKey table;
  u8 backend;
  // Must stay unchanged through the call: CtrFromJ0 counts on a copy, and ComputeTag encrypts this
  // value for the mask.
  u8 j0[16];
  // Running GHASH value. It starts at zero and is not reset, so ComputeTag can run only once per
  // state.
  u8 acc[16];
};

void StoreBe64(u8* p, u64 v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<u8>(v);
}

bool StateInit(NGcmState* st, const u8* key, i32 keyLength, const u8* iv, i32 ivLength) {
  memset(st, 0, sizeof *st);
  if (!AesSetKey(&st->aes, key, keyLength)) return false;
  // h is still zero from the memset, so encrypting it in place gives H = AES_K(0).
  AesEncryptBlock(&st->aes, st->h, st->h);
  st->backend = CpuHasPclmul() ? kGhashClmul : kGhashPortable;
  if (st->backend == kGhashClmul) GhashSetKeyClmul(st->h, &st->table);
  // Needs h and the table ready, because an IV of any length but 12 is hashed.
  GcmInitCounter(iv, ivLength, st->h, &st->table, st->backend, st->j0);
  return true;
}

// The tag over AAD and ciphertext: GHASH, the length block, then XOR with AES_K(J0).
void ComputeTag(NGcmState* st, const u8* aad, i32 aadLength, const u8* ct, i32 length, u8 tag[16]) {
  GhashUpdatePadded(st->acc, st->h, &st->table, st->backend, aad, aadLength);
  GhashUpdatePadded(st->acc, st->h, &st->table, st->backend, ct, length);
  u8 lengths[16];
  // Widened before the multiply, as a bit count can exceed an i32. For 20 bytes of AAD the count
  // is 160, so lengths[7] is 0xA0.
  StoreBe64(lengths, static_cast<u64>(aadLength) * 8);
  StoreBe64(lengths + 8, static_cast<u64>(length) * 8);
  GhashBlocks(st->acc, st->h, &st->table, st->backend, lengths, 1);
  u8 mask[16];
  AesEncryptBlock(&st->aes, st->j0, mask);
  for (int i = 0; i < 16; ++i) tag[i] = static_cast<u8>(mask[i] ^ st->acc[i]);
  WipeBytes(mask, sizeof mask);
  WipeBytes(lengths, sizeof lengths);
}

void CtrFromJ0(NGcmState* st, const u8* in, i32 length, u8* out) {
  u8 counter[16];
  memcpy(counter, st->j0, 16);
  // J0 itself is kept for the tag mask, so the text starts one count later: at 2 for a 12-byte IV.
  AesCounterIncrement(counter);
  AesCtrXor(&st->aes, counter, in, length, out);
  WipeBytes(counter, sizeof counter);
}

void StateWipe(NGcmState* st) {
  AesCtxDestroy(&st->aes);
  WipeBytes(st, sizeof *st);
}

// The overlap refusals shared by seal and open: out against the text (exact in-place allowed), key, IV,
// AAD and tag.
bool OutOverlaps(const u8* out, const u8* text, i32 length, const u8* key, i32 keyLength, const u8* iv,
                 i32 ivLength, const u8* aad, i32 aadLength, const u8* tag) {
  // Callers pass a positive length. Overlap with the inputs matters because seal hashes the AAD
  // after writing out, so a shared byte would change what the tag covers.
  u64 n = static_cast<u64>(length);
  return BuffersOverlapDistinct(out, text, n) || RangesOverlap(out, n, key, static_cast<u64>(keyLength)) ||
         RangesOverlap(out, n, iv, static_cast<u64>(ivLength)) ||
         (aadLength > 0 && RangesOverlap(out, n, aad, static_cast<u64>(aadLength))) ||
         RangesOverlap(out, n, tag, 16);
}

}  // namespace

void GcmInitCounter(const u8* iv, i32 ivLength, const u8 h[16], const NGhashKey* table, u8 backend,
                    u8 j0[16]) {
  if (ivLength == 12) {
    memcpy(j0, iv, 12);
    j0[12] = j0[13] = j0[14] = 0;
    j0[15] = 1;
    return;
  }
  // j0 doubles as the GHASH accumulator, hence the zero start.
  memset(j0, 0, 16);
  GhashUpdatePadded(j0, h, table, backend, iv, ivLength);
  // The first eight bytes stay zero. A 16-byte IV is 128 bits, so the last byte becomes 0x80.
  u8 lengths[16] = {};
  StoreBe64(lengths + 8, static_cast<u64>(ivLength) * 8);
  GhashBlocks(j0, h, table, backend, lengths, 1);
}

i32 AesGcmSeal(const u8* key, i32 keyLength, const u8* iv, i32 ivLength, const u8* aad, i32 aadLength,
               const u8* plaintext, i32 length, u8* out, u8 tag[16]) {
  if (!tag) return 0;
  bool bad = !key || !iv || ivLength <= 0 || aadLength < 0 || length < 0 || (!aad && aadLength > 0);
  // A negative key length is passed on as 0, since its cast to u64 would give a huge range;
  // StateInit refuses it later.
  if (!bad && length > 0)
    bad = !plaintext || !out ||
          OutOverlaps(out, plaintext, length, key, keyLength > 0 ? keyLength : 0, iv, ivLength, aad, aadLength, tag);
  // The kernels return no status, so the key length is checked here; a wrong one falls through to
  // StateInit.
  if (!bad && ivLength == 12 && (keyLength == 16 || keyLength == 24 || keyLength == 32)) {
    // One pass over the text: counter mode and GHASH of the fresh ciphertext together.
    if (CpuHasVaesGcm()) {
      AesGcmSealVaes(key, keyLength, iv, aad, aadLength, plaintext, length, out, tag);
      return 1;
    }
    if (CpuHasAesNi() && CpuHasPclmul()) {
      AesGcmSealNi(key, keyLength, iv, aad, aadLength, plaintext, length, out, tag);
      return 1;
    }
  }
  NGcmState st;
  if (bad || !StateInit(&st, key, keyLength, iv, ivLength)) {
    // With bad set, StateInit was skipped and st holds nothing to wipe.
    if (!bad) StateWipe(&st);
    WipeBytes(tag, 16);
    return 0;
  }
  if (length > 0) CtrFromJ0(&st, plaintext, length, out);
  // Hashes out, not plaintext, so it has to follow the encryption; this also makes in-place
  // sealing work.
  ComputeTag(&st, aad, aadLength, out, length, tag);
  StateWipe(&st);
  return 1;
}

i32 AesGcmOpen(const u8* key, i32 keyLength, const u8* iv, i32 ivLength, const u8* aad, i32 aadLength,
               const u8* ciphertext, i32 length, const u8 tag[16], u8* out) {
  bool bad = !key || !iv || !tag || ivLength <= 0 || aadLength < 0 || length < 0 || (!aad && aadLength > 0) ||
             (length > 0 && !ciphertext);
  if (bad) {
    if (out && length > 0) WipeBytes(out, static_cast<u64>(length));
    return 0;
  }
  if (length > 0) {
    if (!out) return 0;
    if (OutOverlaps(out, ciphertext, length, key, keyLength > 0 ? keyLength : 0, iv, ivLength, aad, aadLength, tag)) {
      // Wiping an out that shares bytes with the ciphertext would destroy the caller's input.
      if (!RangesOverlap(out, static_cast<u64>(length), ciphertext, static_cast<u64>(length)))
        WipeBytes(out, static_cast<u64>(length));
      return 0;
    }
  }
  NGcmState st;
  if (!StateInit(&st, key, keyLength, iv, ivLength)) {
    StateWipe(&st);
    if (out && length > 0) WipeBytes(out, static_cast<u64>(length));
    return 0;
  }
  u8 expected[16];
  // Has to precede CtrFromJ0, which overwrites the ciphertext when out is the same buffer.
  ComputeTag(&st, aad, aadLength, ciphertext, length, expected);
  u8 ok = CtMemEqual(expected, tag, 16);
  WipeBytes(expected, sizeof expected);
  if (ok && length > 0) CtrFromJ0(&st, ciphertext, length, out);
  // For an in-place open this erases the ciphertext too, so a failed call cannot be repeated on
  // that buffer.
  if (!ok && length > 0) WipeBytes(out, static_cast<u64>(length));
  StateWipe(&st);
  return ok ? 1 : 0;
}

i32 AesGcmSeal128(const u8 key[16], const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]) {
  return AesGcmSeal(key, 16, iv, 12, aad, aadLength, plaintext, length, out, tag);
}

i32 AesGcmSeal256(const u8 key[32], const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]) {
  return AesGcmSeal(key, 32, iv, 12, aad, aadLength, plaintext, length, out, tag);
}

// The one-pass kernels only seal, so opening takes the NGcmState path on every processor.
i32 AesGcmOpen128(const u8 key[16], const u8 iv[12], const u8* aad, i32 aadLength, const u8* ciphertext,
                  i32 length, const u8 tag[16], u8* out) {
  return AesGcmOpen(key, 16, iv, 12, aad, aadLength, ciphertext, length, tag, out);
}

i32 AesGcmOpen256(const u8 key[32], const u8 iv[12], const u8* aad, i32 aadLength, const u8* ciphertext,
                  i32 length, const u8 tag[16], u8* out) {
  return AesGcmOpen(key, 32, iv, 12, aad, aadLength, ciphertext, length, tag, out);
}
