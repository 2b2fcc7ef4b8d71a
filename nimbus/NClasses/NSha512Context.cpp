/*
 * Hashes a message that arrives in pieces, for SHA-384 and SHA-512 alike. Update buffers a partial
 * block and compresses full ones, Finish pads and compresses the rest, and Output only serializes
 * the state, so it gives the digest only after Finish. Once finished is set, Update and Finish do
 * nothing until the next Init.
 */
#include "NSha512Context.h"

#include "NDigestBytes.h"
#include "NDigestOneShot.h"
#include "NSha512.h"

namespace {

void Init(NSha512Context* ctx, const u64 initial[8], u32 words) {
  if (!ctx) return;
  memset(ctx, 0, sizeof(*ctx));
  memcpy(ctx->state, initial, sizeof(ctx->state));
  ctx->outputWords = words;
  ctx->outputBytes = words * 8;
}

}  // namespace

void Sha384Init(NSha512Context* ctx) { Init(ctx, kSha384InitialState, 6); }

void Sha512Init(NSha512Context* ctx) { Init(ctx, kSha512InitialState, 8); }

void Sha512Update(NSha512Context* ctx, const void* data, i32 n) {
  if (!ctx || !data || n <= 0 || ctx->finished) return;
  if (ctx->fill >= 128) ctx->fill = 0;
  u64 bits = static_cast<u64>(n) << 3;
  u64 low = ctx->bitCountLow + bits;
  // An unsigned sum below its addend has wrapped, so carry into the high half of the bit count.
  if (low < ctx->bitCountLow) ++ctx->bitCountHigh;
  ctx->bitCountLow = low;

  const u8* p = static_cast<const u8*>(data);
  u32 left = static_cast<u32>(n);
  // With 100 bytes buffered and n = 300, 28 complete the block, two blocks are compressed straight
  // from the input, and 16 bytes stay buffered.
  if (ctx->fill) {
    u32 take = 128 - ctx->fill;
    if (take > left) take = left;
    memcpy(ctx->buffer + ctx->fill, p, take);
    ctx->fill += take;
    p += take;
    left -= take;
    if (ctx->fill < 128) return;
    Sha512BlocksSelect(ctx->buffer, 1, ctx->state);
    ctx->fill = 0;
  }
  u32 whole = left / 128;
  if (whole) {
    Sha512BlocksSelect(p, whole, ctx->state);
    p += 128 * static_cast<u64>(whole);
    left -= 128 * whole;
  }
  if (left) memcpy(ctx->buffer, p, left);
  ctx->fill = left;
}

void Sha512Finish(NSha512Context* ctx) {
  if (!ctx || ctx->finished) return;
  if (ctx->fill > 127) ctx->fill = 0;
  // The 0x80 byte and the 16-byte length need 17 bytes, so a fill above 111 takes a second block.
  u8 last[256];
  u32 count = DigestPadFinal(ctx->buffer, ctx->fill, ctx->bitCountHigh, ctx->bitCountLow, 128, last);
  Sha512BlocksSelect(last, count, ctx->state);
  DigestWipe(last, sizeof(last));
  DigestWipe(ctx->buffer, sizeof(ctx->buffer));
  ctx->fill = 0;
  ctx->finished = 1;
}

void Sha512Output(const NSha512Context* ctx, u8* out, i32 n) {
  if (!out || n <= 0) return;
  if (!ctx) {
    memset(out, 0, static_cast<u32>(n));
    return;
  }
  i64 length = ctx->outputBytes ? static_cast<i64>(ctx->outputBytes) : static_cast<i64>(ctx->outputWords) * 8;
  if (length < 0) length = 0;
  if (length > 64) length = 64;
  u8 bytes[64];
  for (int i = 0; i < 8; ++i) DigestStoreBe64(bytes + 8 * i, ctx->state[i]);
  // For SHA-384 and n = 64 this copies 48 bytes and the rest is zeroed.
  u32 copy = static_cast<u32>(n) < length ? static_cast<u32>(n) : static_cast<u32>(length);
  memcpy(out, bytes, copy);
  if (static_cast<u32>(n) > copy) memset(out + copy, 0, static_cast<u32>(n) - copy);
  DigestWipe(bytes, sizeof(bytes));
}

void Sha512Wipe(NSha512Context* ctx) {
  if (!ctx) return;
  DigestWipe(ctx, sizeof(*ctx));
  // Set after the wipe, which would otherwise overwrite it.
  ctx->finished = 1;
}
