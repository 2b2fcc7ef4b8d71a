// Character mapping, horizontal metrics and glyph locations of an NFontFace.
#include "text/NFontFace.h"

#include "text/NFontBytes.h"

namespace {

// Turns a code point into a glyph index and glyph indices into metrics or a byte range of outline
// data, decoding the font's tables in place on each call. FindGlyphIndex picks a subtable reader
// by cmapFormat; GetHorizontalMetrics goes through it, while GetGlyphLocation takes a glyph index
// directly. The offsets and lengths in the face must be filled in before any query. An absent
// table or an unmapped character gives 0 or -1, so glyph 0 also stands for "not found".
u32 Format4Glyph(const u8* t, i64 length, u32 c) {
  if (c > 0xFFFF || length <= 15) return 0;
  u32 segX2 = FontBe16(t + 6);
  if (segX2 < 2 || (segX2 & 1)) return 0;
  u32 own = FontBe16(t + 2);
  // A declared length of 0, or one not below the bytes at hand, gives way to the bytes at hand.
  i64 usable = own != 0 && own < length ? own : length;
  if (usable < 16 + 4 * i64(segX2)) return 0;
  const u8* ends = t + 14;
  const u8* starts = ends + segX2 + 2;
  const u8* deltas = starts + segX2;
  const u8* ranges = deltas + segX2;
  u32 lo = 0, hi = segX2 / 2;  // first segment whose end is at least c
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (FontBe16(ends + 2 * mid) < c) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= segX2 / 2) return 0;
  u32 start = FontBe16(starts + 2 * lo);
  if (c < start) return 0;
  u32 delta = FontBe16(deltas + 2 * lo);
  u32 range = FontBe16(ranges + 2 * lo);
  if (range == 0) return (c + delta) & 0xFFFF;
  // The range value counts bytes from its own slot in the ranges array. With segX2 4, segment 0,
  // range 4 and c three past start, at is 28 + 0 + 4 + 6 = 38.
  i64 at = i64(ranges - t) + 2 * i64(lo) + range + 2 * i64(c - start);
  if (at + 2 > usable) return 0;
  u32 g = FontBe16(t + at);
  return g ? (g + delta) & 0xFFFF : 0;
}

u32 Format6Glyph(const u8* t, i64 length, u32 c) {
  if (length < 10) return 0;
  u32 first = FontBe16(t + 6), count = FontBe16(t + 8);
  if (c < first || c >= first + count) return 0;
  i64 at = 10 + 2 * i64(c - first);
  return at + 2 <= length ? FontBe16(t + at) : 0;
}

u32 Format12Glyph(const u8* t, i64 length, u32 c) {
  if (length <= 15) return 0;
  u32 groups = FontBe32(t + 12);
  u32 fit = u32((length - 16) / 12);
  if (groups > fit) groups = fit;
  u32 lo = 0, hi = groups;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    const u8* g = t + 16 + 12 * i64(mid);
    u32 start = FontBe32(g), end = FontBe32(g + 4);
    if (c < start) hi = mid;
    else if (c > end) lo = mid + 1;
    else {
      u32 base = FontBe32(g + 8);
      // Summed in 64 bits so it cannot wrap. A group from 0x41 with base 10 maps 0x43 to 12.
      u64 sum = u64(base) + (c - start);
      return base < 0x80000000u && sum <= 0x7FFFFFFFu ? u32(sum) : 0;
    }
  }
  return 0;
}

}  // namespace

u32 NFontFace::FindGlyphIndex(u32 c) const {
  if (!data || cmapOffset <= 0 || cmapLength <= 0) return 0;
  const u8* t = data + cmapOffset;
  u32 g = 0;
  switch (cmapFormat) {
    case 4: g = Format4Glyph(t, cmapLength, c); break;
    case 6: g = Format6Glyph(t, cmapLength, c); break;
    case 12: g = Format12Glyph(t, cmapLength, c); break;
    default: return 0;
  }
  return glyphCount > 0 && g >= u32(glyphCount) ? 0 : g;
}

void NFontFace::GetHorizontalMetrics(u32 c, i32* advance, i32* bearing) const {
  *advance = 0;
  *bearing = 0;
  if (!data || hheaOffset <= 0 || hheaLength < 36 || hmtxOffset <= 0 || hmtxLength < 4) return;
  u32 g = FindGlyphIndex(c);
  u32 n = FontBe16(data + hheaOffset + 34);
  if (n == 0) return;
  const u8* m = data + hmtxOffset;
  if (g < n) {
    if (4 * i64(g) + 4 > hmtxLength) return;
    *advance = FontBe16(m + 4 * g);
    *bearing = i16(FontBe16(m + 4 * g + 2));
    return;
  }
  if (4 * i64(n) > hmtxLength) return;
  *advance = FontBe16(m + 4 * n - 4);
  // Glyphs from n on share the last advance and have just a 2-byte bearing after the n pairs. With
  // n 3 and g 5, the bearing is at 12 + 4 = 16.
  i64 at = 4 * i64(n) + 2 * i64(g - n);
  if (at + 2 <= hmtxLength) *bearing = i16(FontBe16(m + at));
}

u16 NFontFace::GetUnitsPerEm() const { return data && headOffset > 0 ? FontBe16(data + headOffset + 18) : 0; }

i32 NFontFace::GetGlyphLocation(u32 g, i32* length) const {
  *length = 0;
  if (!data || glyphCount <= 0 || g >= u32(glyphCount)) return -1;
  if (locaOffset <= 0 || locaLength <= 0 || glyfOffset == 0 || glyfLength <= 0) return -1;
  const u8* loca = data + locaOffset;
  u32 at, next;
  if (locationFormat == 0) {
    if (2 * i64(g) + 4 > locaLength) return -1;
    // Short offsets are stored halved: 50 means byte 100.
    at = FontBe16(loca + 2 * g) * 2u;
    next = FontBe16(loca + 2 * g + 2) * 2u;
  } else if (locationFormat == 1) {
    if (4 * i64(g) + 8 > locaLength) return -1;
    at = FontBe32(loca + 4 * g);
    next = FontBe32(loca + 4 * g + 4);
  } else {
    return -1;
  }
  // Equal offsets mark a glyph without an outline, which is reported as -1 like a malformed one.
  if (next <= at || next > u32(glyfLength)) return -1;
  *length = i32(next - at);
  return i32(glyfOffset + at);
}
