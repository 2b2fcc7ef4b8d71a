/*
 * Sends AES block encryption and counter mode to the back end recorded in the context when the key
 * was set. AesCtxInit or AesSetKey has to run first, since the encrypting calls read backend and
 * take kAesNone to mean that there is no key.
 */
#include "NAes.h"

#include <string.h>

#include "NBufferOverlap.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

void AesCounterIncrement(u8 counter[16]) {
  u32 c = (static_cast<u32>(counter[12]) << 24) | (static_cast<u32>(counter[13]) << 16) |
          (static_cast<u32>(counter[14]) << 8) | counter[15];
  // Unsigned wrap: FF FF FF FF becomes 00 00 00 00, with no carry into byte 11.
  ++c;
  counter[12] = static_cast<u8>(c >> 24);
  counter[13] = static_cast<u8>(c >> 16);
  counter[14] = static_cast<u8>(c >> 8);
  counter[15] = static_cast<u8>(c);
}

void AesCtxInit(NAesContext* ctx) {
  if (ctx) memset(ctx, 0, sizeof *ctx);
}

void AesCtxWipe(NAesContext* ctx) {
  if (!ctx) return;
  WipeBytes(ctx, sizeof *ctx);
}

void AesCtxDestroy(NAesContext* ctx) { AesCtxWipe(ctx); }

i32 AesSetKey(NAesContext* ctx, const u8* key, i32 keyLength) {
  if (!ctx) return 0;
  // Comes before the argument checks, so a refused key does not leave an earlier one in use.
  AesCtxWipe(ctx);
  if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return 0;
  if (CpuHasAesNi()) {
    AesNiSetKey(key, keyLength, ctx->niRoundKeys);
    // Key lengths 16, 24 and 32 give 10, 12 and 14 rounds.
    ctx->rounds = keyLength / 4 + 6;
    ctx->backend = kAesBackendNi;
    return 1;
  }
  return AesSoftSetKey(ctx, key, keyLength);
}

void AesEncryptBlock(const NAesContext* ctx, const u8 in[16], u8 out[16]) {
  if (!out) return;
  if (!ctx || !in || ctx->backend == kAesNone) {
    memset(out, 0, 16);
    return;
  }
  if (ctx->backend == kAesBackendNi)
    AesNiEncryptBlock(ctx->niRoundKeys, ctx->rounds, in, out);
  else
    AesSoftEncryptBlock(ctx->softRoundKeys, ctx->rounds, in, out);
}

void AesCtrXor(const NAesContext* ctx, u8 counter[16], const u8* in, i32 length, u8* out) {
  if (!ctx || !counter || !in || !out || length <= 0 || ctx->backend == kAesNone) return;
  // This refusal reports nothing and leaves the counter where it was.
  if (BuffersOverlapDistinct(out, in, static_cast<u64>(length))) return;
  if (ctx->backend == kAesBackendNi)
    AesNiCtr(ctx->niRoundKeys, ctx->rounds, counter, in, length, out);
  else
    AesSoftCtr(ctx->softRoundKeys, ctx->rounds, counter, in, length, out);
}
