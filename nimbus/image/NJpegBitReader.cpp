/*
 * Prepares entropy-coded JPEG bytes for decoding and reads bits from them. JpegUnstuffScan drops
 * the stuffing and marker bytes and notes where each restart interval starts in the output;
 * JpegScanInterval turns those notes into a bit range, which can be given to a reader through Seek
 * and SetEnd. Positions are 32-bit bit counts, so the setters clamp 64-bit requests to the buffer.
 */
#include "NJpegBitReader.h"

#include "NClasses/NMemory.h"

namespace {

constexpr u32 kHugeBuffer = u32(1) << 29;  // from here the size in bits no longer fits 32 bits

bool IsRestart(u8 m) { return m >= 0xD0 && m <= 0xD7; }

// At 2^29 bytes the product would wrap to 0, so the bit count saturates instead.
u32 BufferBits(const JpegBitReader* r) { return r->size >= kHugeBuffer ? 0xFFFFFFFFu : r->size * 8; }

}  // namespace

void JpegBitReaderInit(JpegBitReader* r, const NByteArray* bytes) {
  BytesInit(&r->bytes);
  BytesAssign(&r->bytes, bytes);
  r->data = BytesData(&r->bytes);
  r->size = BytesSize(&r->bytes);
  r->cursor = 0;
  r->end = BufferBits(r);
  r->order = 3;
}

void JpegBitReaderRelease(JpegBitReader* r) {
  BytesRelease(&r->bytes);
  r->data = nullptr;
  r->size = r->cursor = r->end = 0;
}

void JpegBitReaderSetOrder(JpegBitReader* r, u32 order) {
  if (order <= 3) r->order = static_cast<u8>(order);
}

void JpegBitReaderSeek(JpegBitReader* r, u64 bit) {
  u32 limit = BufferBits(r);
  r->cursor = bit > limit ? limit : static_cast<u32>(bit);
}

void JpegBitReaderSetEnd(JpegBitReader* r, u64 bit) {
  u32 limit = BufferBits(r);
  r->end = bit > limit ? limit : static_cast<u32>(bit);
}

bool JpegBitReaderSkip(JpegBitReader* r, u32 n) {
  if (JpegBitsLeft(r) < n) {
    // SetEnd may have moved the end behind the cursor; the cursor then stays put instead of going
    // back.
    if (r->cursor < r->end) r->cursor = r->end;
    return false;
  }
  r->cursor += n;
  return true;
}

i32 JpegBitReaderReadBit(JpegBitReader* r) {
  if (JpegBitReaderExhausted(r)) return -1;
  i32 bit = (r->data[r->cursor >> 3] >> (7 - (r->cursor & 7))) & 1;
  ++r->cursor;
  return bit;
}

i32 JpegUnstuffScan(const u8* raw, u32 n, JpegScanBytes* out) {
  BytesInit(&out->bytes);
  out->offsets = nullptr;
  out->count = 0;
  u32 markers = 0;
  // This count sizes the offsets array. For 11 FF 00 22 FF D0 33 it finds one marker, hence two
  // intervals; the output becomes 11 FF 22 33 with offsets 0, 3, 4.
  for (u32 j = 0; j + 1 < n; ++j) markers += raw[j] == 0xFF && IsRestart(raw[j + 1]);
  i32 count = static_cast<i32>(markers) + 1;
  out->offsets = static_cast<u32*>(MemAlloc((u64(count) + 1) * sizeof(u32)));
  NByteArray bytes = BytesSized(n, false);
  if (!out->offsets || (n > 0 && BytesSize(&bytes) != n)) {
    BytesRelease(&bytes);
    JpegScanBytesRelease(out);
    return 0;
  }
  u8* o = BytesChars(&bytes);
  u32 used = 0;
  i32 recorded = 0;
  out->offsets[0] = 0;
  for (u32 i = 0; i < n;) {
    u8 b = raw[i];
    if (b != 0xFF) {
      // Plain bytes dominate: copy the run up to the next 0xFF at once.
      const u8* ff = static_cast<const u8*>(memchr(raw + i, 0xFF, n - i));
      u32 stop = ff ? static_cast<u32>(ff - raw) : n;
      memcpy(o + used, raw + i, stop - i);
      used += stop - i;
      i = stop;
      continue;
    }
    if (i + 1 >= n) break;
    u8 next = raw[i + 1];
    if (next == 0x00) {
      o[used++] = 0xFF;
      i += 2;
    } else if (next == 0xFF) {
      // A repeated 0xFF is fill: stepping one byte lets the last one pair with the code that
      // follows it.
      ++i;
    } else if (IsRestart(next)) {
      if (recorded >= count - 1) break;
      out->offsets[++recorded] = used;
      i += 2;
    } else {
      break;
    }
  }
  // Unused entries get the final length, so intervals after an early stop are empty rather than
  // undefined.
  for (i32 k = recorded + 1; k <= count; ++k) out->offsets[k] = used;
  BytesTruncate(&bytes, used);
  out->bytes = bytes;
  out->count = count;
  return count;
}

void JpegScanBytesRelease(JpegScanBytes* s) {
  BytesRelease(&s->bytes);
  MemFree(s->offsets);
  s->offsets = nullptr;
  s->count = 0;
}

// An index at or past count gives two equal ends, an empty interval; k must not be negative.
void JpegScanInterval(const JpegScanBytes* s, i64 k, u64* from, u64* to) {
  i64 last = s->count;
  i64 a = k < last ? k : last, b = k + 1 < last ? k + 1 : last;
  *from = u64(s->offsets[a]) * 8;
  *to = u64(s->offsets[b]) * 8;
}
