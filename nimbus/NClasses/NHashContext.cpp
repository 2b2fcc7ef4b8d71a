#include "NHashContext.h"

#include "NDigestBytes.h"
#include "NMd5.h"
#include "NSha1.h"
#include "NSha256.h"

void HashWriteLengthBE(u8* finalBlock, u64 bits) { DigestStoreBe64(finalBlock + 56, bits); }

void HashWriteLengthLE(u8* finalBlock, u64 bits) { DigestStoreLe64(finalBlock + 56, bits); }

void Sha256Init(NHashContext* ctx) {
  if (!ctx) return;
  memset(ctx, 0, sizeof(*ctx));
  memcpy(ctx->state, kSha256InitialState, sizeof(ctx->state));
  ctx->outputWords = 8;
  ctx->blockFunction = Sha256Block;
  ctx->lengthWriter = HashWriteLengthBE;
}

void HashBlocks(NHashContext* ctx, const u8* blocks, u64 count) {
  if (!ctx || !blocks || count == 0 || !ctx->blockFunction) return;
  NHashBlockFunction fn = ctx->blockFunction;
  if (fn == Sha256Block) {
    Sha256BlocksSelect(blocks, count, ctx->state);
  } else if (fn == Sha1Block) {
    Sha1BlocksSelect(blocks, count, ctx->state);
  } else if (fn == Md5Block) {
    Md5Blocks(blocks, count, ctx->state);
  } else {
    for (u64 i = 0; i < count; ++i) fn(blocks + 64 * i, ctx->state);
  }
}

void HashUpdate(NHashContext* ctx, const void* data, i32 n) {
  if (!ctx || !data || n <= 0 || ctx->finished) return;
  ctx->byteCount += static_cast<u64>(n);
  if (ctx->fill > 63) ctx->fill = 0;
  const u8* p = static_cast<const u8*>(data);
  u32 left = static_cast<u32>(n);
  if (ctx->fill) {
    u32 need = 64 - ctx->fill;
    if (left < need) {
      memcpy(ctx->buffer + ctx->fill, p, left);
      ctx->fill += left;
      return;
    }
    memcpy(ctx->buffer + ctx->fill, p, need);
    HashBlocks(ctx, ctx->buffer, 1);
    ctx->fill = 0;
    p += need;
    left -= need;
  }
  u32 whole = left / 64;
  if (whole) {
    HashBlocks(ctx, p, whole);
    p += 64 * static_cast<u64>(whole);
    left -= 64 * whole;
  }
  if (left) memcpy(ctx->buffer, p, left);
  ctx->fill = left;
}

void HashFinish(NHashContext* ctx) {
  if (!ctx || ctx->finished) return;
  if (ctx->fill >= 64) ctx->fill = 0;
  if (ctx->outputWords > 8) ctx->outputWords = 8;
  u32 fill = ctx->fill;
  memset(ctx->buffer + fill, 0, 64 - fill);
  ctx->buffer[fill] = 0x80;
  if (fill >= 56) {
    HashBlocks(ctx, ctx->buffer, 1);
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
  }
  // MD5 counts its length little-endian; a context driven by Md5Block gets that even when it was set up
  // from the SHA defaults, since a big-endian count would give a wrong MD5 digest.
  NHashLengthWriter writer = ctx->lengthWriter;
  if (ctx->blockFunction == Md5Block && writer == HashWriteLengthBE) writer = HashWriteLengthLE;
  if (writer) writer(ctx->buffer, ctx->byteCount * 8);
  HashBlocks(ctx, ctx->buffer, 1);
  DigestWipe(ctx->buffer, sizeof(ctx->buffer));
  ctx->fill = 0;
  ctx->finished = 1;
}

void HashWipe(NHashContext* ctx) {
  if (!ctx) return;
  DigestWipe(ctx, sizeof(*ctx));
  ctx->finished = 1;
}
