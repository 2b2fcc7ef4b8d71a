// Colour glyph tables: PNG strikes (CBLC with CBDT, sbix) and palette layers (COLR version 0 with
// CPAL). Only table reads happen here; decoding and painting are the glyph cache's.
#include "text/NFontBytes.h"
#include "text/NFontFace.h"

namespace {

// Offset and length of a range inside a table, checked in 64 bits.
bool Inside(u64 at, u64 length, u64 tableLength) { return at <= tableLength && length <= tableLength - at; }

// Keeps the better strike: the smallest size at least `want`, else the largest; ties keep the earlier.
bool BetterStrike(i32 size, i32 best, i32 want) {
  // A negative best means nothing is chosen yet. With want 64 and sizes 32, 128 and 96 in turn,
  // each replaces the one before: 128 is the first to fit, and 96 fits more closely.
  if (best < 0) return true;
  bool fits = size >= want, bestFits = best >= want;
  if (fits != bestFits) return fits;
  return fits ? size < best : size > best;
}

// Where one glyph's image lies. The metrics pointer refers into CBLC, so it lives as long as the
// font data.
struct CbdtImage {
  u64 offset = 0, length = 0;  // inside CBDT
  bool haveMetrics = false;    // big metrics from an index subtable of format 2 or 5
  const u8* metrics = nullptr;
  u32 format = 0;
};

// Resolves glyph g to a byte range in CBDT through the index subtable at sub. The caller must have
// checked that g is not below first, or g - first would wrap. Each index format yields start and
// end relative to the subtable's data offset, and the range is checked once at the end.
bool LocateCbdtImage(const u8* cblc, u64 cblcLength, u64 cbdtLength, u64 sub, u32 first, u32 last, u32 g,
                     CbdtImage* img) {
  if (!Inside(sub, 8, cblcLength)) return false;
  u32 indexFormat = FontBe16(cblc + sub), imageFormat = FontBe16(cblc + sub + 2);
  img->format = imageFormat;
  u64 dataOffset = FontBe32(cblc + sub + 4);
  u64 start = 0, end = 0;
  u32 i = g - first;
  if (indexFormat == 1 || indexFormat == 3) {
    u32 w = indexFormat == 1 ? 4 : 2;
    // Two neighbouring offsets are read, the glyph's own and the next, because the next one marks
    // where this image ends.
    if (!Inside(sub + 8 + u64(i) * w, 2 * u64(w), cblcLength)) return false;
    const u8* p = cblc + sub + 8 + u64(i) * w;
    start = w == 4 ? FontBe32(p) : FontBe16(p);
    end = w == 4 ? FontBe32(p + 4) : FontBe16(p + 2);
  } else if (indexFormat == 4) {
    if (!Inside(sub + 8, 4, cblcLength)) return false;
    u32 n = FontBe32(cblc + sub + 8);
    u64 found = ~0ull;
    // Format 4 lists 4-byte pairs of glyph id and offset. Requiring 8 bytes also covers the
    // following pair, whose offset ends the image.
    for (u32 k = 0; k < n && Inside(sub + 12 + 4 * u64(k), 8, cblcLength); ++k)
      if (FontBe16(cblc + sub + 12 + 4 * u64(k)) == g) {
        found = sub + 12 + 4 * u64(k);
        break;
      }
    if (found == ~0ull) return false;
    start = FontBe16(cblc + found + 2);
    end = FontBe16(cblc + found + 6);
  } else if (indexFormat == 2 || indexFormat == 5) {
    // These 12 bytes are the image size shared by all glyphs and the 8 bytes of big metrics after
    // it.
    if (!Inside(sub + 8, 12, cblcLength)) return false;
    u64 size = FontBe32(cblc + sub + 8);
    img->haveMetrics = true;
    img->metrics = cblc + sub + 12;
    if (indexFormat == 5) {
      if (!Inside(sub + 20, 4, cblcLength)) return false;
      u32 n = FontBe32(cblc + sub + 20);
      u32 k = 0;
      while (k < n && Inside(sub + 24 + 2 * u64(k), 2, cblcLength) && FontBe16(cblc + sub + 24 + 2 * u64(k)) != g) ++k;
      // The scan also stops at the table's end, so the bounds are tested again before the match is
      // believed.
      if (k >= n || !Inside(sub + 24 + 2 * u64(k), 2, cblcLength)) return false;
      // Images are stored in list order, so the position in the list replaces g - first: the third
      // listed glyph with size 100 lies at 200 to 300.
      i = k;
    } else if (g > last) {
      return false;
    }
    start = u64(i) * size;
    end = start + size;
  } else {
    return false;
  }
  // Equal offsets mean the glyph has no image in this strike.
  if (end <= start || !Inside(dataOffset + start, end - start, cbdtLength)) return false;
  img->offset = dataOffset + start;
  img->length = end - start;
  return true;
}

}  // namespace

// Finds a glyph's PNG in three steps: the best strike, the index subtable covering the glyph, then
// the image itself. The result points into the font data and must not be freed; null means no
// usable image.
const u8* NFontFace::GetCbdtGlyph(u32 g, i32 s, i32* pngLength, i32* strikeSize, i32* width, i32* height,
                                  i32* bearingX, i32* bearingY) const {
  *pngLength = *strikeSize = *width = *height = *bearingX = *bearingY = 0;
  if (!data || cblcOffset <= 0 || cbdtOffset <= 0 || cblcLength < 8 || cbdtLength == 0) return nullptr;
  const u8* cblc = data + cblcOffset;
  const u8* cbdt = data + cbdtOffset;
  u32 count = FontBe32(cblc + 4);
  i64 best = -1;
  i32 bestSize = -1;
  for (u32 k = 0; k < count && Inside(8 + 48 * u64(k), 48, cblcLength); ++k) {
    const u8* r = cblc + 8 + 48 * u64(k);
    u32 first = FontBe16(r + 40), last = FontBe16(r + 42);
    i32 ppemY = r[45];
    // Only 32-bit strikes whose glyph range includes g compete. That range may have gaps, so the
    // subtables can still turn out not to hold the glyph.
    if (g < first || g > last || r[46] != 32 || ppemY == 0) continue;
    if (BetterStrike(ppemY, bestSize, s)) best = k, bestSize = ppemY;
  }
  if (best < 0) return nullptr;
  const u8* r = cblc + 8 + 48 * u64(best);
  u64 array = FontBe32(r), entries = FontBe32(r + 8);
  CbdtImage img;
  bool found = false;
  for (u64 k = 0; k < entries && !found; ++k) {
    // Entries are 8 bytes: first glyph, last glyph, and a subtable offset counted from the start
    // of this array rather than of CBLC.
    u64 e = array + 8 * k;
    if (!Inside(e, 8, cblcLength)) return nullptr;
    u32 first = FontBe16(cblc + e), last = FontBe16(cblc + e + 2);
    if (g < first || g > last) continue;
    found = true;
    if (!LocateCbdtImage(cblc, cblcLength, cbdtLength, array + FontBe32(cblc + e + 4), first, last, g, &img))
      return nullptr;
  }
  if (!found) return nullptr;
  const u8* p = cbdt + img.offset;
  // Image formats 17 and 18 carry their own small (5-byte) or big (8-byte) metrics; 19 borrows the big
  // metrics of an index subtable of format 2 or 5.
  const u8* metrics;
  u64 head;
  if (img.format == 17) metrics = p, head = 5;
  else if (img.format == 18) metrics = p, head = 8;
  else if (img.format == 19 && img.haveMetrics) metrics = img.metrics, head = 0;
  else return nullptr;
  // A 4-byte PNG length follows the metrics, so the data starts at byte 9, 12 or 4 for formats 17,
  // 18 and 19. Passing this test also keeps the subtraction below from wrapping.
  if (img.length < head + 4) return nullptr;
  u64 length = FontBe32(p + head);
  // The length is returned as i32, hence the limit below 2^31.
  if (length == 0 || length >= 0x80000000ull || length > img.length - head - 4) return nullptr;
  *height = metrics[0];
  *width = metrics[1];
  *bearingX = i8(metrics[2]);
  *bearingY = i8(metrics[3]);
  *strikeSize = bestSize;
  *pngLength = i32(length);
  return p + head + 4;
}

// Picks a strike, then follows the glyph's record in it, going through at most one "dupe" record.
// As with CBDT, the result points into the font data.
const u8* NFontFace::GetSbixGlyph(u32 g, i32 s, i32* pngLength, i32* strikeSize, i32* originX,
                                  i32* originY) const {
  *pngLength = *strikeSize = *originX = *originY = 0;
  if (!data || sbixOffset <= 0 || sbixLength < 8) return nullptr;
  const u8* sbix = data + sbixOffset;
  u32 count = FontBe32(sbix + 4);
  // The whole offset array is checked here, so the loop reads its entries without further tests.
  if (count == 0 || !Inside(8, 4 * u64(count), sbixLength)) return nullptr;
  i64 best = -1;
  i32 bestSize = -1;
  for (u32 k = 0; k < count; ++k) {
    u64 strike = FontBe32(sbix + 8 + 4 * u64(k));
    // A strike out of range is passed over, leaving the others eligible.
    if (!Inside(strike, 4, sbixLength)) continue;
    i32 ppem = FontBe16(sbix + strike);
    if (BetterStrike(ppem, bestSize, s)) best = i64(strike), bestSize = ppem;
  }
  if (best < 0) return nullptr;
  for (int hop = 0; hop < 2; ++hop) {
    // Glyph offsets follow the strike's 4-byte header, so glyph 5 has its offset at byte 24. The
    // next entry is read too, as it gives the record's end.
    u64 at = u64(best) + 4 + 4 * u64(g);
    if (!Inside(at, 8, sbixLength)) return nullptr;
    u64 from = u64(best) + FontBe32(sbix + at), to = u64(best) + FontBe32(sbix + at + 4);
    // A record needs 8 bytes for two origin values and the type. An empty one, with equal offsets,
    // means no bitmap here.
    if (to < from + 8 || !Inside(from, to - from, sbixLength)) return nullptr;
    const u8* rec = sbix + from;
    u32 type = FontBe32(rec + 4);
    if (type == 0x706E6720) {  // "png "
      *originX = i16(FontBe16(rec));
      *originY = i16(FontBe16(rec + 2));
      *strikeSize = bestSize;
      *pngLength = i32(to - from - 8);
      return rec + 8;
    }
    // "dupe" names the glyph whose record stands for this one; one step only, so a chain stops.
    if (type != 0x64757065 || hop == 1 || to - from < 10) return nullptr;
    // The second pass looks the substitute up in the same strike, so bestSize still holds.
    g = FontBe16(rec + 8);
    if (glyphCount <= 0 || g >= u32(glyphCount)) return nullptr;
  }
  return nullptr;
}

// Returns the glyph's full layer count even when the arrays are null or capacity is smaller, so a
// caller can ask for the count first and then allocate. Zero means no layers or a malformed table.
i32 NFontFace::GetColrLayers(u32 g, u16* layerGlyphs, u16* paletteIndices, i32 capacity) const {
  if (!data || colrOffset <= 0) return 0;
  // COLR and CPAL have no length in the face: their reads are checked against the font data's end.
  u64 size = u64(dataSize > 0 ? dataSize : 0);
  u64 colr = u64(colrOffset);
  if (!Inside(colr, 14, size)) return 0;
  const u8* c = data + colr;
  u32 bases = FontBe16(c + 2);
  u64 baseArray = colr + FontBe32(c + 4), layerArray = colr + FontBe32(c + 8);
  u32 layerCount = FontBe16(c + 12);
  if (!Inside(baseArray, 6 * u64(bases), size)) return 0;
  u32 lo = 0, hi = bases;
  // Binary search over 6-byte base records, which relies on the font keeping them sorted by glyph
  // id.
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    const u8* b = data + baseArray + 6 * u64(mid);
    u32 id = FontBe16(b);
    if (id < g) lo = mid + 1;
    else if (id > g) hi = mid;
    else {
      u32 first = FontBe16(b + 2), n = FontBe16(b + 4);
      // Checking the glyph's whole run of layers once lets the copy loop below read without tests.
      if (u64(first) + n > layerCount || !Inside(layerArray + 4 * u64(first), 4 * u64(n), size)) return 0;
      for (u32 k = 0; layerGlyphs && paletteIndices && k < n && i32(k) < capacity; ++k) {
        const u8* l = data + layerArray + 4 * (u64(first) + k);
        layerGlyphs[k] = FontBe16(l);
        paletteIndices[k] = FontBe16(l + 2);
      }
      return i32(n);
    }
  }
  return 0;
}

// Looks the entry up in the font's first palette and leaves bgra untouched on failure, so callers
// must test the result.
bool NFontFace::GetCpalColor(u32 entry, u8* bgra) const {
  if (!data || cpalOffset <= 0) return false;
  u64 size = u64(dataSize > 0 ? dataSize : 0);
  u64 cpal = u64(cpalOffset);
  if (!Inside(cpal, 14, size)) return false;
  const u8* p = data + cpal;
  if (entry >= FontBe16(p + 2)) return false;
  // The value at byte 12 is where palette 0 begins among the shared colour records: start 10 and
  // entry 3 give record 13, 52 bytes into the record array.
  u64 index = u64(entry) + FontBe16(p + 12);
  if (index >= FontBe16(p + 6)) return false;
  u64 at = cpal + FontBe32(p + 8) + 4 * index;
  if (!Inside(at, 4, size)) return false;
  // Colour records are stored as blue, green, red, alpha, so they copy across in order.
  for (int i = 0; i < 4; ++i) bgra[i] = data[at + i];
  return true;
}
