// VP8L images: the entropy-coded pixel data (prefix-code groups, LZ77 back-references, colour cache),
// the transforms that wrap it, and the whole bitstream with its 5-byte header.
#include <string.h>

#include "NClasses/NMemory.h"
#include "NImageLimits.h"
#include "NVp8l.h"

namespace {

// A literal pixel takes a symbol from codes 0 to 3 in turn, a back-reference from code 0 and then
// code 4, and a cache hit from code 0 alone. DecodePixels relies on this index order, and so does
// the alphabet table in ReadGroups.
struct Vp8lGroup {
  Vp8lPrefixCode code[5];  // green (with lengths and cache indices), red, blue, alpha, distance
};

struct Vp8lTransform {
  i32 type;  // 0 predictor, 1 colour, 2 subtract green, 3 colour indexing
  // For types 0 and 1 this is the log2 of the tile side. For type 3 it is the log2 of how many
  // indices share one pixel. Type 2 leaves it at 0.
  i32 bits;
  i32 width;  // the image width before this transform
  i32 paletteSize;
  // One pixel per tile for types 0 and 1, the palette for type 3, null for type 2. DecodeStream
  // frees it unless it hands the palette to its caller.
  u32* data;
};

// Divides by 2^bits, so that a partial tile at the edge still counts: 17 pixels with bits 2 give
// (17 + 3) >> 2 = 5 tiles.
inline i32 DivRoundUp(i32 n, i32 bits) { return (n + (1 << bits) - 1) >> bits; }

u32* AllocPixels(i64 n) { return static_cast<u32*>(MemAlloc(u64(n) * 4)); }

// Adds the four channels modulo 256 in two halves. The masks leave an empty byte above each
// channel to catch its carry, and the second mask drops it, so 0xFF + 0x02 gives 0x01 without
// touching the neighbour. Alpha's carry falls off the top of the word.
inline u32 AddPixels(u32 a, u32 b) {
  return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) | (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
}

// Per-byte floor average without widening, from a + b = 2(a & b) + (a ^ b). The 0xFE mask clears
// each low bit, which the shift would otherwise push into the byte below. For 5 and 8: 13 & 0xFE =
// 12, halved to 6, plus 0 gives 6.
inline u32 Average2(u32 a, u32 b) { return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b); }

inline i32 Clamp255(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Computes a + b - c per channel in signed arithmetic and clamps rather than wraps: 200 + 100 - 20
// = 280 becomes 255.
inline u32 ClampAddSubtractFull(u32 a, u32 b, u32 c) {
  u32 out = 0;
  for (i32 s = 0; s < 32; s += 8)
    out |= u32(Clamp255(i32(a >> s & 255) + i32(b >> s & 255) - i32(c >> s & 255))) << s;
  return out;
}

inline u32 ClampAddSubtractHalf(u32 a, u32 b) {
  u32 out = 0;
  for (i32 s = 0; s < 32; s += 8) {
    i32 x = i32(a >> s & 255), y = i32(b >> s & 255);
    // The division truncates towards zero, and a right shift would not give the same pixels: x =
    // 10 and y = 13 give -3 / 2 = -1 and so 9, where a shift would give -2 and 8.
    out |= u32(Clamp255(x + (x - y) / 2)) << s;
  }
  return out;
}

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// The gradient prediction is L + T - TL, so its distance from L is |T - TL| and from T is |L -
// TL|. That is why pl is summed from top and pt from left. The sums run over all four channels,
// and a tie picks top.
inline u32 Select(u32 left, u32 top, u32 topLeft) {
  i32 pl = 0, pt = 0;  // distances of the gradient prediction from L and from T
  for (i32 s = 0; s < 32; s += 8) {
    pl += Abs(i32(top >> s & 255) - i32(topLeft >> s & 255));
    pt += Abs(i32(left >> s & 255) - i32(topLeft >> s & 255));
  }
  return pl < pt ? left : top;
}

template <i32 M>
inline u32 Predict(u32 l, u32 t, u32 tl, u32 tr) {
  // M is a template constant, so the switch can be settled at compile time and PredictRun carries
  // no per-pixel mode test. Modes 0, 14 and 15 share the default, opaque black.
  switch (M) {
    case 1: return l;
    case 2: return t;
    case 3: return tr;
    case 4: return tl;
    case 5: return Average2(Average2(l, tr), t);
    case 6: return Average2(l, tl);
    case 7: return Average2(l, t);
    case 8: return Average2(tl, t);
    case 9: return Average2(t, tr);
    case 10: return Average2(Average2(l, tl), Average2(t, tr));
    case 11: return Select(l, t, tl);
    case 12: return ClampAddSubtractFull(l, t, tl);
    case 13: return ClampAddSubtractHalf(Average2(l, t), tl);
    default: return 0xFF000000u;
  }
}

// Adds the prediction of mode M to n pixels of a row; `top` is the row above at the same column.
template <i32 M>
void PredictRun(u32* cur, const u32* top, i32 n) {
  // Must run left to right: cur[k - 1] has to be the finished pixel, not its residual, when pixel
  // k is predicted from it.
  for (i32 k = 0; k < n; ++k) cur[k] = AddPixels(cur[k], Predict<M>(cur[k - 1], top[k], top[k - 1], top[k + 1]));
}

// Sixteen entries because the mode is a four-bit field; 14 and 15 are filled so that any masked
// value has a function to call.
const Vp8lPredictRunFn kPredictRun[16] = {PredictRun<0>,  PredictRun<1>,  PredictRun<2>,  PredictRun<3>,
                                          PredictRun<4>,  PredictRun<5>,  PredictRun<6>,  PredictRun<7>,
                                          PredictRun<8>,  PredictRun<9>,  PredictRun<10>, PredictRun<11>,
                                          PredictRun<12>, PredictRun<13>, PredictRun<14>, PredictRun<15>};

// The scalar runs with the vector forms put in where the build has them.
struct PredictRuns {
  Vp8lPredictRunFn run[16];
  PredictRuns() {
    for (i32 m = 0; m < 16; ++m) run[m] = Vp8lPredictRunSse2(m) ? Vp8lPredictRunSse2(m) : kPredictRun[m];
  }
};

void UndoPredictor(const Vp8lTransform& t, u32* px, i32 w, i32 h) {
  // The first row and first column ignore the mode image, as they lack some neighbours: the corner
  // is predicted as opaque black, the rest of row 0 from the left, and column 0 of later rows from
  // above.
  px[0] = AddPixels(px[0], 0xFF000000u);
  for (i32 x = 1; x < w; ++x) px[x] = AddPixels(px[x], px[x - 1]);
  // A function-local static, so the table is filled once, on the first call, and C++ makes that
  // initialisation thread-safe.
  static const PredictRuns runs;
  i32 bw = DivRoundUp(w, t.bits);
  for (i32 y = 1; y < h; ++y) {
    u32* row = px + i64(y) * w;
    const u32* modes = t.data + i64(y >> t.bits) * bw;
    // Has to precede the runs of this row. The first run reads this pixel as its left neighbour,
    // and the run reaching the last column reads it as the top-right one.
    row[0] = AddPixels(row[0], row[-w]);
    // The top-right of the last column is the first pixel of this row, next to it in memory.
    for (i32 x = 1; x < w;) {
      // Ends the run at the next tile boundary, because the mode may change there. With bits 2 the
      // first run covers x = 1 to 3, the next 4 to 7, and the last is cut at w.
      i32 end = ((x >> t.bits) + 1) << t.bits;
      if (end > w) end = w;
      // The mode is the low four bits of the tile pixel's green channel.
      runs.run[modes[x >> t.bits] >> 8 & 15](row + x, row + x - w, end - x);
      x = end;
    }
  }
}

// Both factors are signed bytes and the shift rounds down: -3 x 5 = -15 gives -1, where dividing
// by 32 would give 0.
inline i32 ColorDelta(i8 t, i8 c) { return (i32(t) * i32(c)) >> 5; }

void UndoColor(const Vp8lTransform& t, u32* px, i32 w, i32 h) {
  static const Vp8lColorRunFn run = Vp8lColorRunSse2() ? Vp8lColorRunSse2() : Vp8lColorRunScalar;
  i32 bw = DivRoundUp(w, t.bits), tile = 1 << t.bits;
  for (i32 y = 0; y < h; ++y) {
    u32* row = px + i64(y) * w;
    const u32* elems = t.data + i64(y >> t.bits) * bw;
    // One transform element covers a whole tile of the row, and the last run is shortened to the
    // image edge: w = 10 with a tile of 4 gives runs of 4, 4 and 2.
    for (i32 x = 0; x < w; x += tile) run(elems[x >> t.bits], row + x, w - x < tile ? w - x : tile);
  }
}

void UndoSubtractGreen(u32* px, i64 n) {
  for (i64 i = 0; i < n; ++i) {
    u32 p = px[i], g = p >> 8 & 255;
    // Copies green under both red and blue and adds them in one step; the final mask drops the
    // carries, so both wrap modulo 256.
    px[i] = (p & 0xFF00FF00u) | (((p & 0x00FF00FFu) + (g << 16 | g)) & 0x00FF00FFu);
  }
}

inline u32 PaletteColor(const Vp8lTransform& t, u32 index) {
  return index < u32(t.paletteSize) ? t.data[index] : 0xFF000000u;
}

// Expands the packed indices of a (width >> bits)-wide image into a new w x h image.
u32* UndoColorIndexing(const Vp8lTransform& t, u32* px, i32 w, i32 h) {
  // With one index per pixel the image is already full size, so it is rewritten in place and the
  // same pointer returned. The caller compares pointers to know whether the old buffer must be
  // freed.
  if (t.bits == 0) {
    for (i64 i = 0, n = i64(w) * h; i < n; ++i) px[i] = PaletteColor(t, px[i] >> 8 & 255);
    return px;
  }
  u32* out = AllocPixels(i64(w) * h);
  if (!out) return nullptr;
  i32 packedWidth = DivRoundUp(w, t.bits), perByte = 1 << t.bits, indexBits = 8 >> t.bits;
  u32 mask = (1u << indexBits) - 1;
  for (i32 y = 0; y < h; ++y) {
    const u32* src = px + i64(y) * packedWidth;
    u32* dst = out + i64(y) * w;
    for (i32 x = 0; x < w; ++x) {
      u32 g = src[x >> t.bits] >> 8 & 255;
      // Indices sit in the green byte, lowest bits first. With bits 1 there are two 4-bit indices
      // per pixel, so x = 3 reads packed pixel 1 shifted right by 4. Every row starts at a fresh
      // packed pixel.
      dst[x] = PaletteColor(t, g >> ((x & (perByte - 1)) * indexBits) & mask);
    }
  }
  return out;
}

// Length and distance prefixes share one coding: small values directly, larger ones with extra bits.
inline i32 PrefixValue(i32 p, Vp8lBitReader* r) {
  if (p < 4) return p + 1;
  i32 extra = (p - 2) >> 1;
  return ((2 + (p & 1)) << extra) + static_cast<i32>(Vp8lReadBitsInline(r, extra)) + 1;
}

// Owns the working memory of one entropy-coded image. The null and zero defaults let Release run
// after a failure at any stage.
struct ImageDataState {
  Vp8lGroup* groups = nullptr;
  i32 groupSlots = 0;
  u32* entropy = nullptr;
  u32* cache = nullptr;
  i32* mapping = nullptr;

  void Release() {
    for (i32 g = 0; g < groupSlots; ++g)
      for (Vp8lPrefixCode& c : groups[g].code) Vp8lPrefixCodeRelease(&c);
    MemFreeSafe(groups);
    MemFreeSafe(entropy);
    MemFreeSafe(cache);
    MemFreeSafe(mapping);
  }
};

// Reads every group's five codes, building only the groups that the entropy image references; the
// entropy image's values are replaced by their slot in `groups`.
bool ReadGroups(ImageDataState* s, Vp8lBitReader* r, i32 groupCount, i64 entropyPixels, i32 cacheSize) {
  // Maps a group number in the stream to its slot in `groups`, or -1 when no block uses it. The
  // caller sets groupCount to the largest number in the entropy image plus one, which keeps the
  // index below in range.
  s->mapping = static_cast<i32*>(MemAlloc(u64(groupCount) * sizeof(i32)));
  if (!s->mapping) return false;
  for (i32 g = 0; g < groupCount; ++g) s->mapping[g] = -1;
  i32 slots = 0;
  if (s->entropy) {
    for (i64 i = 0; i < entropyPixels; ++i) {
      i32 g = static_cast<i32>(s->entropy[i] >> 8 & 0xFFFF);
      // Slots are given out in order of first use: block values 7, 2, 7 become 0, 1, 0. Memory for
      // tables thus follows the groups in use, not the largest number.
      if (s->mapping[g] < 0) s->mapping[g] = slots++;
      s->entropy[i] = static_cast<u32>(s->mapping[g]);
    }
  } else {
    s->mapping[0] = slots++;
  }
  s->groups = static_cast<Vp8lGroup*>(MemAlloc(u64(slots) * sizeof(Vp8lGroup)));
  if (!s->groups) return false;
  // Zeroed before groupSlots is set, because a failed read below leaves later codes unread and
  // Release still visits every slot.
  memset(s->groups, 0, u64(slots) * sizeof(Vp8lGroup));
  s->groupSlots = slots;
  // The green alphabet holds 256 literals, 24 length prefixes and then the cache indices; a 4-bit
  // cache gives 296 symbols.
  const i32 alphabet[5] = {256 + 24 + cacheSize, 256, 256, 256, 40};
  // Goes through groups in stream order, not slot order. The codes lie one after another, so an
  // unused group has to be parsed too in order to reach the next.
  for (i32 g = 0; g < groupCount; ++g) {
    Vp8lGroup* group = s->mapping[g] >= 0 ? &s->groups[s->mapping[g]] : nullptr;
    for (i32 k = 0; k < 5; ++k)
      if (!Vp8lReadPrefixCodeOrCheck(group ? &group->code[k] : nullptr, alphabet[k], r)) return false;
  }
  return true;
}

// Inlining is forced so that the reader copied by DecodePixelsLocal need not have its address
// passed to a real call, which would keep it in memory.
__attribute__((always_inline)) inline bool DecodePixels(ImageDataState* s, Vp8lBitReader* r, u32* out, i32 w, i32 h,
                                                       i32 prefixBits, i32 cacheBits);

// The pixel loop works on a copy of the bit reader in its own locals: the pixels it stores could
// otherwise alias the reader's counters and force them through memory on every symbol.
bool DecodePixelsLocal(ImageDataState* s, Vp8lBitReader* r, u32* out, i32 w, i32 h, i32 prefixBits, i32 cacheBits) {
  // The copy is written back whether or not decoding worked. After a sub-image the caller goes on
  // reading from the same reader, so its position must carry over.
  Vp8lBitReader local = *r;
  bool ok = DecodePixels(s, &local, out, w, h, prefixBits, cacheBits);
  *r = local;
  return ok;
}

inline bool DecodePixels(ImageDataState* s, Vp8lBitReader* r, u32* out, i32 w, i32 h, i32 prefixBits, i32 cacheBits) {
  const i64 total = i64(w) * h;
  const i32 entropyWidth = s->entropy ? DivRoundUp(w, prefixBits) : 0;
  const u32 blockMask = s->entropy ? (1u << prefixBits) - 1 : 0;
  // Is 32 when there is no cache, an invalid shift for a 32-bit value, so each use of it is
  // guarded by a test of `cache`.
  const u32 cacheShift = 32 - cacheBits;
  u32* cache = s->cache;
  const Vp8lGroup* g = &s->groups[0];
  i64 i = 0;
  i32 x = 0, y = 0;
  bool refresh = true;
  while (i < total) {
    // The group can change only on entering another block. Single pixels get there by x reaching a
    // multiple of the block width, which includes the wrap to 0; a copy can land in mid-block, so
    // it sets `refresh`.
    if (s->entropy && (refresh || (x & blockMask) == 0)) {
      g = &s->groups[s->entropy[i64(y >> prefixBits) * entropyWidth + (x >> prefixBits)]];
      refresh = false;
    }
    i32 sym = Vp8lReadSymbol(&g->code[0], r);
    if (sym < 0 || r->eos) return false;
    if (sym < 256) {
      i32 red = Vp8lReadSymbol(&g->code[1], r);
      i32 blue = Vp8lReadSymbol(&g->code[2], r);
      i32 alpha = Vp8lReadSymbol(&g->code[3], r);
      // A failed symbol is -1, and the sign bit survives the OR, so one test covers all three.
      if ((red | blue | alpha) < 0) return false;
      u32 argb = u32(alpha) << 24 | u32(red) << 16 | u32(sym) << 8 | u32(blue);
      out[i++] = argb;
      if (cache) cache[(0x1E35A7BDu * argb) >> cacheShift] = argb;
      if (++x == w) {
        x = 0;
        ++y;
      }
    } else if (sym < 280) {
      i64 length = PrefixValue(sym - 256, r);
      i32 d = Vp8lReadSymbol(&g->code[4], r);
      if (d < 0) return false;
      i64 dist = Vp8lPlaneCodeToDistance(PrefixValue(d, r), w);
      // The source must start inside the pixels already written; this also keeps the first pixel
      // from being a copy.
      if (dist > i) return false;
      if (length > total - i) length = total - i;  // a copy running past the end completes the picture
      u32* dst = out + i;
      const u32* src = dst - dist;
      // Goes forward one pixel at a time because the ranges may overlap: with distance 1 and
      // length 5 the previous pixel is repeated five times. A memcpy or memmove would not do this.
      for (i64 k = 0; k < length; ++k) dst[k] = src[k];
      // Copied pixels enter the cache too, in order, since a later pixel with the same hash
      // replaces an earlier one and later cache symbols depend on the outcome.
      if (cache)
        for (i64 k = 0; k < length; ++k) cache[(0x1E35A7BDu * dst[k]) >> cacheShift] = dst[k];
      i += length;
      x += static_cast<i32>(length % w);
      y += static_cast<i32>(length / w);
      // One subtraction is enough: x and length % w are both below w, so their sum is below 2w.
      if (x >= w) {
        x -= w;
        ++y;
      }
      refresh = true;
    } else {
      u32 index = u32(sym - 280);
      if (!cache || index >= (1u << cacheBits)) return false;
      u32 argb = cache[index];
      out[i++] = argb;
      cache[(0x1E35A7BDu * argb) >> cacheShift] = argb;
      if (++x == w) {
        x = 0;
        ++y;
      }
    }
  }
  return true;
}

}  // namespace

// Takes the channels out by shifts, so the byte order of the output doesn't depend on the
// machine's.
void Vp8lArgbToRgbaScalar(const u32* px, u64 n, u8* o) {
  for (u64 i = 0; i < n; ++i, o += 4) {
    u32 p = px[i];
    o[0] = static_cast<u8>(p >> 16);
    o[1] = static_cast<u8>(p >> 8);
    o[2] = static_cast<u8>(p);
    o[3] = static_cast<u8>(p >> 24);
  }
}

void Vp8lArgbToRgba(const u32* px, u64 n, u8* o) {
  static const Vp8lArgbToRgbaFn vec = Vp8lArgbToRgbaSsse3();
  (vec ? vec : Vp8lArgbToRgbaScalar)(px, n, o);
}

void Vp8lColorRunScalar(u32 e, u32* px, i32 n) {
  for (i32 x = 0; x < n; ++x) {
    u32 p = px[x];
    i8 g = static_cast<i8>(p >> 8);
    i32 red = i32(p >> 16 & 255) + ColorDelta(static_cast<i8>(e), g);
    // Uses the red just computed, not the stored one, so red has to come first. The cast keeps its
    // low byte as a signed value, matching the wrapped red that is stored.
    i32 blue = i32(p & 255) + ColorDelta(static_cast<i8>(e >> 8), g) + ColorDelta(static_cast<i8>(e >> 16), static_cast<i8>(red));
    px[x] = (p & 0xFF00FF00u) | u32(red & 255) << 16 | u32(blue & 255);
  }
}

Vp8lPredictRunFn Vp8lPredictRunScalar(i32 mode) { return mode >= 0 && mode < 16 ? kPredictRun[mode] : nullptr; }

u32 Vp8lPredict(i32 mode, u32 l, u32 t, u32 tl, u32 tr) {
  switch (mode) {
    case 1: return Predict<1>(l, t, tl, tr);
    case 2: return Predict<2>(l, t, tl, tr);
    case 3: return Predict<3>(l, t, tl, tr);
    case 4: return Predict<4>(l, t, tl, tr);
    case 5: return Predict<5>(l, t, tl, tr);
    case 6: return Predict<6>(l, t, tl, tr);
    case 7: return Predict<7>(l, t, tl, tr);
    case 8: return Predict<8>(l, t, tl, tr);
    case 9: return Predict<9>(l, t, tl, tr);
    case 10: return Predict<10>(l, t, tl, tr);
    case 11: return Predict<11>(l, t, tl, tr);
    case 12: return Predict<12>(l, t, tl, tr);
    case 13: return Predict<13>(l, t, tl, tr);
    default: return 0xFF000000u;
  }
}

// Reads the optional cache size, the optional entropy image (main image only), the prefix codes
// and then the pixels, in stream order. The entropy image is decoded by a recursive call with
// isMainImage false, so the recursion goes one level deep.
u32* Vp8lDecodeImageData(Vp8lBitReader* r, i32 w, i32 h, bool isMainImage) {
  if (w <= 0 || h <= 0 || i64(w) * h > kVp8lMaxPixels) return nullptr;
  i32 cacheBits = 0;
  if (Vp8lReadBits(r, 1)) {
    cacheBits = static_cast<i32>(Vp8lReadBits(r, 4));
    if (cacheBits < 1 || cacheBits > 11) return nullptr;
  }
  ImageDataState s;
  i32 prefixBits = 0, groupCount = 1;
  i64 entropyPixels = 0;
  bool ok = true;
  if (isMainImage && Vp8lReadBits(r, 1)) {
    prefixBits = static_cast<i32>(Vp8lReadBits(r, 3)) + 2;
    i32 ew = DivRoundUp(w, prefixBits), eh = DivRoundUp(h, prefixBits);
    entropyPixels = i64(ew) * eh;
    s.entropy = Vp8lDecodeImageData(r, ew, eh, false);
    ok = s.entropy != nullptr;
    u32 largest = 0;
    for (i64 i = 0; ok && i < entropyPixels; ++i)
      if ((s.entropy[i] >> 8 & 0xFFFF) > largest) largest = s.entropy[i] >> 8 & 0xFFFF;
    groupCount = static_cast<i32>(largest) + 1;
    ok = ok && groupCount <= entropyPixels && !r->eos;
  }
  ok = ok && ReadGroups(&s, r, groupCount, entropyPixels, cacheBits ? 1 << cacheBits : 0);
  if (ok && cacheBits) {
    s.cache = AllocPixels(i64(1) << cacheBits);
    ok = s.cache != nullptr;
    // A cache symbol may name an entry that nothing has filled yet; clearing makes that read give
    // 0.
    if (ok) memset(s.cache, 0, sizeof(u32) << cacheBits);
  }
  u32* out = ok ? AllocPixels(i64(w) * h) : nullptr;
  if (out && !DecodePixelsLocal(&s, r, out, w, h, prefixBits, cacheBits)) {
    MemFree(out);
    out = nullptr;
  }
  s.Release();
  return out;
}

namespace {

// The image stream with its transforms undone. When `indexing` is given and the transform undone last
// is colour indexing, that one is left for the caller (moved into `indexing`, its palette now owned
// there) and the packed indices are returned.
u32* DecodeStream(Vp8lBitReader* r, i32 w, i32 h, Vp8lTransform* indexing) {
  if (w <= 0 || h <= 0 || i64(w) * h > kVp8lMaxPixels) return nullptr;
  Vp8lTransform t[4];
  memset(t, 0, sizeof(t));
  i32 n = 0, width = w;
  u32 seen = 0;
  bool ok = true;
  while (ok && Vp8lReadBits(r, 1)) {
    i32 type = static_cast<i32>(Vp8lReadBits(r, 2));
    // Each type may appear once, so four entries suffice; a repeated type fails the whole stream.
    if (n == 4 || (seen >> type & 1)) {
      ok = false;
      break;
    }
    seen |= 1u << type;
    Vp8lTransform& tr = t[n++];
    tr.type = type;
    tr.width = width;
    if (type == 0 || type == 1) {
      tr.bits = static_cast<i32>(Vp8lReadBits(r, 3)) + 2;
      tr.data = Vp8lDecodeImageData(r, DivRoundUp(width, tr.bits), DivRoundUp(h, tr.bits), false);
      ok = tr.data != nullptr;
    } else if (type == 3) {
      tr.paletteSize = static_cast<i32>(Vp8lReadBits(r, 8)) + 1;
      tr.data = Vp8lDecodeImageData(r, tr.paletteSize, 1, false);
      ok = tr.data != nullptr;
      // Palette entries are stored as differences from the entry before, so the running sum must
      // go upwards.
      for (i32 k = 1; ok && k < tr.paletteSize; ++k) tr.data[k] = AddPixels(tr.data[k], tr.data[k - 1]);
      tr.bits = tr.paletteSize <= 2 ? 3 : tr.paletteSize <= 4 ? 2 : tr.paletteSize <= 16 ? 1 : 0;
      // Later transforms and the main image work on the packed width, while tr.width keeps the old
      // one for the undo. Five colours give bits 1, so a width of 101 becomes 51.
      width = DivRoundUp(width, tr.bits);
    }
  }
  u32* px = ok ? Vp8lDecodeImageData(r, width, h, true) : nullptr;
  i32 last = 0;
  if (px && indexing && n > 0 && t[0].type == 3) {
    *indexing = t[0];
    // Ownership of the palette has moved to `indexing`; without this the cleanup loop below would
    // free it under the caller.
    t[0].data = nullptr;
    last = 1;
  }
  // Undone in the reverse of the reading order, each at the width recorded for it. A failed
  // expansion sets px to null, which ends the loop and becomes the result.
  for (i32 k = n - 1; px && k >= last; --k) {
    const Vp8lTransform& tr = t[k];
    if (tr.type == 0) UndoPredictor(tr, px, tr.width, h);
    else if (tr.type == 1) UndoColor(tr, px, tr.width, h);
    else if (tr.type == 2) UndoSubtractGreen(px, i64(tr.width) * h);
    else {
      u32* expanded = UndoColorIndexing(tr, px, tr.width, h);
      if (expanded != px) MemFree(px);
      px = expanded;
    }
  }
  for (i32 k = 0; k < n; ++k) MemFreeSafe(t[k].data);
  return px;
}

// Packed palette indices of a w-wide image straight to R, G, B, A bytes, saving the expanded ARGB image.
void ExpandPaletteToRgba(const Vp8lTransform& t, const u32* px, i32 w, i32 h, u8* out) {
  u32 colour[256];  // R, G, B, A bytes of every index a byte can hold, those past the palette included
  for (u32 i = 0; i < 256; ++i) {
    u32 argb = PaletteColor(t, i);
    u8 rgba[4] = {static_cast<u8>(argb >> 16), static_cast<u8>(argb >> 8), static_cast<u8>(argb), static_cast<u8>(argb >> 24)};
    // Stored through memcpy, so the word holds the bytes in output order on any machine and can be
    // copied out as it is.
    memcpy(&colour[i], rgba, 4);
  }
  if (t.bits == 0) {
    for (i64 i = 0, n = i64(w) * h; i < n; ++i) memcpy(out + 4 * i, &colour[px[i] >> 8 & 255], 4);
    return;
  }
  i32 packedWidth = DivRoundUp(w, t.bits), perByte = 1 << t.bits, indexBits = 8 >> t.bits;
  u32 mask = (1u << indexBits) - 1;
  for (i32 y = 0; y < h; ++y) {
    const u32* src = px + i64(y) * packedWidth;
    u8* dst = out + i64(y) * w * 4;
    for (i32 x = 0; x < w; x += perByte) {
      u32 g = src[x >> t.bits] >> 8 & 255;
      // Shifts the next index down after each pixel. With bits 2 a green byte of 0xE4 gives
      // indices 0, 1, 2, 3; at the row's end the count is cut, so w = 10 takes two from the last
      // byte.
      for (i32 j = 0, end = w - x < perByte ? w - x : perByte; j < end; ++j, g >>= indexBits)
        memcpy(dst + 4 * (x + j), &colour[g & mask], 4);
    }
  }
}

}  // namespace

// Without a place to hand over the palette, colour indexing is undone here as well and the result
// is full-width ARGB.
u32* Vp8lDecodeImageStream(Vp8lBitReader* r, i32 w, i32 h) { return DecodeStream(r, w, h, nullptr); }

bool Vp8lDecode(const u8* data, i32 len, NByteArray* out, i32* width, i32* height) {
  Vp8lEnsureDistanceMap();
  if (!data || len < 5 || i64(len) > (i64(1) << 30) || data[0] != 0x2F || !out) return false;
  Vp8lBitReader r;
  Vp8lBitReaderInit(&r, data, len);
  Vp8lReadBits(&r, 8);
  i32 w = static_cast<i32>(Vp8lReadBits(&r, 14)) + 1;
  i32 h = static_cast<i32>(Vp8lReadBits(&r, 14)) + 1;
  Vp8lReadBits(&r, 1);  // the alpha hint: the pixels carry their own alpha
  // These three bits end the 40-bit header (8 + 14 + 14 + 1 + 3); any value but 0 is refused.
  if (Vp8lReadBits(&r, 3) != 0) return false;
  if (i64(w) * h > kVp8lMaxPixels || !ImagePixelsFit(u64(w), u64(h), kImageMaxPixels)) return false;
  Vp8lTransform indexing;
  memset(&indexing, 0, sizeof(indexing));
  u32* px = DecodeStream(&r, w, h, &indexing);
  if (!px) return false;
  // The old contents of `out` are dropped only once decoding has succeeded, so the failures above
  // leave it as it was.
  BytesRelease(out);
  // At most 2^28 pixels get this far, so n * 4 is at most 2^30 and fits the u32 size.
  u64 n = u64(w) * u64(h);
  *out = BytesSized(static_cast<u32>(n * 4), false);  // every byte is written below
  bool ok = BytesSize(out) == n * 4;
  if (ok) {
    // A palette left in `indexing` means px still holds packed indices, narrower than w when bits
    // is above 0, so the plain conversion would misread them.
    if (indexing.data) ExpandPaletteToRgba(indexing, px, w, h, BytesChars(out));
    else Vp8lArgbToRgba(px, n, BytesChars(out));
    if (width) *width = w;
    if (height) *height = h;
  } else {
    BytesRelease(out);
  }
  MemFree(px);
  MemFreeSafe(indexing.data);
  return ok;
}
