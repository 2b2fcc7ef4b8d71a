// The lossless WebP bitstream (VP8L): an LSB-first bit reader, canonical prefix codes with two-level
// lookup tables, the entropy-coded images with LZ77 back-references and a colour cache, and the four
// inverse transforms. Pixels inside the decoder are 32-bit ARGB words (alpha in bits 24-31).
#pragma once
#include <string.h>

#include "NClasses/NByteArray.h"

struct Vp8lBitReader {
  const u8* data;
  i32 size;
  i32 pos;     // next unread byte
  u64 bits;    // consumed from the least significant end
  i32 count;   // valid bits in `bits`
  bool eos;    // a read asked for more bits than remained; never cleared
};

// One table entry: a symbol with its code length, or (root entries of long codes) the offset and
// index width of a second-level table. Length 0 marks a bit pattern outside an incomplete code.
struct Vp8lTableEntry {
  u16 value;
  u8 length;
  u8 sub;  // 1: root entry pointing at a second-level table of (length - 8) index bits
};

struct Vp8lPrefixCode {
  bool single;  // exactly one used symbol: it takes no bits
  u16 symbol;
  u8 rootBits;  // index width of the root table: 8, or the longest code length when shorter
  Vp8lTableEntry* table;  // 256 root entries, then the second-level tables (MemAlloc, owned)
};

constexpr i32 kVp8lMaxPixels = 0x10000000;

void Vp8lBitReaderInit(Vp8lBitReader* r, const u8* data, i32 len);
void Vp8lFillBits(Vp8lBitReader* r);
u32 Vp8lReadBits(Vp8lBitReader* r, i32 n);

void Vp8lPrefixCodeRelease(Vp8lPrefixCode* code);
// Lengths of `count` symbols; an over-subscribed code, a length above 15 or no used symbol fails.
// With `code` null only the checks run (for codes the image never uses).
bool Vp8lBuildPrefixCode(Vp8lPrefixCode* code, const u8* lengths, i32 count);
bool Vp8lReadPrefixCode(Vp8lPrefixCode* code, i32 alphabet, Vp8lBitReader* r);
// The same read with `code` null: the code is checked and dropped (a group no pixel uses).
bool Vp8lReadPrefixCodeOrCheck(Vp8lPrefixCode* code, i32 alphabet, Vp8lBitReader* r);
// Vp8lFillBits inline while eight bytes remain (the usual case), so a reader kept in the caller's locals
// can stay in registers.
inline void Vp8lFillBitsInline(Vp8lBitReader* r) {
  if (r->size - r->pos >= 8) {
    u64 v;
    memcpy(&v, r->data + r->pos, 8);
    r->bits |= v << r->count;
    i32 n = (63 - r->count) >> 3;
    r->pos += n;
    r->count += n * 8;
    return;
  }
  Vp8lFillBits(r);
}

// Vp8lReadBits inline, for the pixel loop.
inline u32 Vp8lReadBitsInline(Vp8lBitReader* r, i32 n) {
  if (r->count < n) Vp8lFillBitsInline(r);
  if (n <= 0 || n > 32 || r->count < n) return Vp8lReadBits(r, n);
  u32 v = static_cast<u32>(r->bits & ((u64(1) << n) - 1));
  r->bits >>= n;
  r->count -= n;
  return v;
}

// The next symbol, or -1 when the bits match no code. Inline: it runs up to four times per pixel.
inline i32 Vp8lReadSymbol(const Vp8lPrefixCode* code, Vp8lBitReader* r) {
  if (code->single) return code->symbol;
  if (r->count < 15) Vp8lFillBitsInline(r);
  const Vp8lTableEntry* t = code->table;
  const Vp8lTableEntry* e = &t[r->bits & ((1u << code->rootBits) - 1)];
  i32 n = e->length;
  if (e->sub) {
    e = &t[e->value + ((r->bits >> 8) & ((1u << (n - 8)) - 1))];
    if (!e->length) return -1;
    n = 8 + e->length;
  } else if (!n) {
    return -1;
  }
  if (r->count < n) {  // past the end: the stream ends inside this code
    r->eos = true;
    r->bits = 0;
    r->count = 0;
  } else {
    r->bits >>= n;
    r->count -= n;
  }
  return e->value;
}

// Builds the process-wide distance map once; every caller may call it, from any thread.
void Vp8lEnsureDistanceMap();
i32 Vp8lPlaneCodeToDistance(i32 code, i32 width);
u32 Vp8lPredict(i32 mode, u32 left, u32 top, u32 topLeft, u32 topRight);
// Adds the prediction of one mode to n pixels of a row: cur[-1] is the pixel on the left of the first,
// top the row above at the same column (top[-1] and top[n] are read). The vector forms give the same
// pixels as the scalar ones; SSE2 has modes 1 to 4, 8, 9, 11 and 12, null for the others.
typedef void (*Vp8lPredictRunFn)(u32* cur, const u32* top, i32 n);
Vp8lPredictRunFn Vp8lPredictRunScalar(i32 mode);
Vp8lPredictRunFn Vp8lPredictRunSse2(i32 mode);
// Undoes the colour transform with one transform element over n pixels; the SSE2 form (null where the
// build has none) gives the same pixels.
typedef void (*Vp8lColorRunFn)(u32 element, u32* px, i32 n);
void Vp8lColorRunScalar(u32 element, u32* px, i32 n);
Vp8lColorRunFn Vp8lColorRunSse2();
// n ARGB pixels (as 32-bit values) to R, G, B, A bytes; the SSSE3 form (null where the build or the
// processor has none) gives the same bytes.
typedef void (*Vp8lArgbToRgbaFn)(const u32* px, u64 n, u8* out);
void Vp8lArgbToRgbaScalar(const u32* px, u64 n, u8* out);
Vp8lArgbToRgbaFn Vp8lArgbToRgbaSsse3();
void Vp8lArgbToRgba(const u32* px, u64 n, u8* out);

// An image stream of known size (transforms, then the main image); MemFree the result. Null on failure.
u32* Vp8lDecodeImageStream(Vp8lBitReader* r, i32 width, i32 height);
u32* Vp8lDecodeImageData(Vp8lBitReader* r, i32 width, i32 height, bool isMainImage);
// A whole VP8L bitstream (the payload of a "VP8L" chunk) to R, G, B, A bytes.
bool Vp8lDecode(const u8* data, i32 len, NByteArray* out, i32* width, i32* height);
