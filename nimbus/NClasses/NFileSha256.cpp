/*
 * Hashes an open file from offset 0 through one running SHA-256 context, asking the callback
 * before each piece, and leaves the file position where reading stopped.
 */
#include "NFileSha256.h"

#include "NHashContext.h"
#include "NSha256.h"

namespace {
constexpr i32 kHashPiece = 65536;
}  // namespace

bool FileSha256Hex(NFileHandle* h, u8* buffer, i32 bufferBytes, NFileHashPieceFn piece, void* user, char hex[65],
                   u64* hashed) {
  hex[0] = 0;
  *hashed = 0;
  if (!buffer || bufferBytes <= 0 || !FileSeek(h, 0, 0)) return false;
  NHashContext ctx;
  Sha256Init(&ctx);
  bool ok = true;
  for (;;) {
    i32 got = FileReadBuffer(h, buffer, bufferBytes);
    if (got < 0) ok = false;
    if (got <= 0) break;
    // A block of 150000 bytes is hashed as 65536, 65536 and 18928.
    for (i32 at = 0; ok && at < got; at += kHashPiece) {
      if (piece && !piece(user)) ok = false;
      if (ok) HashUpdate(&ctx, buffer + at, got - at < kHashPiece ? got - at : kHashPiece);
    }
    if (!ok) break;
    *hashed += static_cast<u64>(got);
  }
  HashFinish(&ctx);
  // The digest is read from ctx.state, so this must come before the wipe.
  if (ok) Sha256Hex(reinterpret_cast<const u8*>(ctx.state), hex);
  HashWipe(&ctx);
  return ok;
}
