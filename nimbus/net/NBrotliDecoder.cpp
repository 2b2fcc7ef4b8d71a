/*
 * Walks the stream's meta-blocks in order, with one BrotliStream carrying the bit reader, the
 * output, the window limit and the last four distances from each to the next. Metadata is skipped,
 * uncompressed bytes are copied straight from the input, and compressed blocks get tables of their
 * own for the header reader and the command loop. A false from any step drops the output gathered
 * so far, so the caller gets the whole result or the empty array.
 */
#include "NBrotliDecoder.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NBrotliState.h"

namespace {

// WBITS: 0 gives 16; else three bits n, 1 to 7 giving 17 + n; n = 0 reads three more bits m: 0 gives
// 17, 2 to 7 give 8 + m, and 1 announces a large window, which is refused. 0 for a refused stream.
int ReadWindowBits(BrotliBitReader* br) {
  if (!BrotliReadBits(br, 1)) return 16;
  u32 n = BrotliReadBits(br, 3);
  if (n) return 17 + static_cast<int>(n);
  u32 m = BrotliReadBits(br, 3);
  if (m == 1) return 0;
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

// Skips a metadata block's bytes: false for the reserved bit or bytes past the input.
bool SkipMetadata(BrotliBitReader* br) {
  if (BrotliReadBits(br, 1)) return false;
  u32 bytes = BrotliReadBits(br, 2);
  i64 skip = 0;
  // The stored length is one less than the real one: one length byte of value 0 skips one byte,
  // while no length bytes skip nothing.
  for (u32 i = 0; i < bytes; ++i) skip |= static_cast<i64>(BrotliReadBits(br, 8)) << (8 * i);
  if (bytes) skip += 1;
  if (BrotliOverrun(br)) return false;
  BrotliAlignAndUnload(br);
  if (br->end - br->next < skip) return false;
  br->next += skip;
  return true;
}

// Aligning hands the buffered whole bytes back, so br->next is the first raw byte and memcpy can
// bypass the bit reader.
bool CopyUncompressed(BrotliStream* s, i64 length) {
  BrotliBitReader* br = &s->br;
  if (BrotliOverrun(br)) return false;
  BrotliAlignAndUnload(br);
  if (br->end - br->next < length || !BrotliOutputReserve(s, length)) return false;
  memcpy(s->out.data + s->out.size, br->next, static_cast<size_t>(length));
  s->out.size += length;
  br->next += length;
  return true;
}

bool Decode(BrotliStream* s) {
  BrotliBitReader* br = &s->br;
  int wbits = ReadWindowBits(br);
  if (wbits == 0) return false;
  s->windowLimit = (1ll << wbits) - 16;
  // Most recent first: a distance code 0 in the first command means 4.
  s->distances[0] = 4;
  s->distances[1] = 11;
  s->distances[2] = 15;
  s->distances[3] = 16;
  for (;;) {
    bool last = BrotliReadBits(br, 1);
    if (last && BrotliReadBits(br, 1)) break;
    u32 nibbles = BrotliReadBits(br, 2);
    if (nibbles == 3) {
      if (!SkipMetadata(br)) return false;
      if (last) break;
      continue;
    }
    // 4 to 6 nibbles hold the length less one, so a meta-block makes 1 to 16777216 bytes.
    i64 length = static_cast<i64>(BrotliReadBits(br, 4 * (nibbles + 4))) + 1;
    if (!last && BrotliReadBits(br, 1)) {
      if (!CopyUncompressed(s, length)) return false;
      continue;
    }
    if (BrotliOverrun(br)) return false;
    BrotliMetaBlock m;
    BrotliMetaBlockInit(&m);
    bool ok = BrotliReadMetaBlockHeader(s, &m) && BrotliDecodeCommands(s, &m, length);
    BrotliMetaBlockRelease(&m);
    if (!ok) return false;
    if (last) break;
  }
  // Missing input reads as zeros, which can pass for valid fields, so the end counts only without
  // an overrun.
  return !BrotliOverrun(br);
}

}  // namespace

NByteArray BrotliDecodeBytes(const void* data, i32 n, i64 cap) {
  if (!data || n < 1 || cap < 0) return BytesEmpty();
  BrotliStream* s = static_cast<BrotliStream*>(MemAlloc(sizeof(BrotliStream)));
  if (!s) return BytesEmpty();
  BrotliBitReaderInit(&s->br, static_cast<const u8*>(data), n);
  CodecOutputInit(&s->out, cap);
  NByteArray result = BytesEmpty();
  if (Decode(s)) result = CodecOutputTake(&s->out);
  CodecOutputRelease(&s->out);
  MemFree(s);
  return result;
}

NByteArray BrotliDecodeBuffer(NByteArray compressed, i64 cap) {
  NByteArray result = BytesEmpty();
  u32 size = BytesSize(&compressed);
  if (cap >= 0 && size <= 0x7FFFFFFFu)
    result = BrotliDecodeBytes(BytesData(&compressed), static_cast<i32>(size), cap);
  BytesRelease(&compressed);
  return result;
}
