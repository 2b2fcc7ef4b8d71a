/*
 * Turns an AVIF buffer into RGBA pixels of four bytes. DecodeAvif builds the box tree, decodes the
 * primary item as one coded picture or a grid of tiles, merges the alpha item into the A bytes,
 * then applies the ICC profile, clean aperture, rotation and mirror in that order. GetAvifItemData
 * supplies coded bytes as a view into the caller's buffer or joined in a scratch array, which must
 * live until they are used. Results are built in local arrays and replace out only on success.
 * AvifPrimaryImageProblem examines the same tree without decoding pixels and names a reason for
 * refusal.
 */
#include "NAvifDecode.h"

#include <string.h>

#include "NAv1DecodeStill.h"
#include "NAv1Obu.h"
#include "NAv1SequenceHeader.h"
#include "NAv1ToRgba.h"
#include "NClasses/NMemory.h"
#include "image/NColorProfile.h"
#include "image/NImageFile.h"
#include "image/NImageBytes.h"

namespace {

// The largest i32, because item lengths are passed on as i32.
constexpr u64 kMaxItemBytes = 0x7FFFFFFF;

// Either pointer may be null, since the callers clear the sizes before they check their arguments.
void ClearSizes(i32* width, i32* height) {
  if (width) *width = 0;
  if (height) *height = 0;
}

// The picture's buffer made writable; a shared buffer is copied first.
u8* Writable(NByteArray* pixels) { return BytesMakeUnique(pixels) ? BytesChars(pixels) : nullptr; }

// One extent as [start, start + size) of a source of n bytes; size 0 when the extent adds nothing.
bool ExtentWindow(u64 base, const NAvifExtent& e, u64 n, bool only, u64* start, u64* size) {
  *start = base + e.offset;
  // The unsigned sum wraps on overflow and then falls below base. A start equal to n passes here
  // and leaves zero bytes remaining.
  if (*start < base || *start > n) return false;
  const u64 remaining = n - *start;
  if (e.length == 0) {
    *size = only ? remaining : 0;
    // Length 0 means the rest of the source for a lone extent, and then something must be left.
    // With n = 100 and start = 40 a lone extent gets 60 bytes, while one of several adds none.
    return !only || remaining > 0;
  }
  *size = e.length;
  return e.length <= remaining;
}

// Works in two passes: the first validates the extents and sums their sizes, the second copies
// them in order into one array of exactly that size.
bool JoinExtents(const u8* source, u64 n, const NAvifItem* item, NByteArray* scratch, const u8** bytes, i32* byteLength) {
  u64 total = 0;
  for (i32 i = 0; i < item->extentCount; ++i) {
    u64 start, size;
    if (!ExtentWindow(item->baseOffset, item->extents[i], n, false, &start, &size)) return false;
    total += size;
    // Tested after each addition, so the total is still small when the next size, at most n, is
    // added.
    if (total > kMaxItemBytes) return false;
  }
  if (total == 0) return false;
  NByteArray joined = BytesSized(static_cast<u32>(total), false);
  // A size other than the one asked for means that the allocation failed.
  if (BytesSize(&joined) != total) {
    BytesRelease(&joined);
    return false;
  }
  u8* to = BytesChars(&joined);
  for (i32 i = 0; i < item->extentCount; ++i) {
    u64 start, size;
    // The arguments are those of the first pass, which has already returned on a bad extent, so
    // the result needs no second test.
    ExtentWindow(item->baseOffset, item->extents[i], n, false, &start, &size);
    memcpy(to, source + start, static_cast<size_t>(size));
    to += size;
  }
  // The old content is released before the handle is overwritten. From here on bytes points into
  // scratch, so the caller must keep scratch until it has finished reading.
  BytesRelease(scratch);
  *scratch = joined;
  *bytes = BytesData(scratch);
  *byteLength = static_cast<i32>(total);
  return true;
}

// Keeps the top-left w x h pixels of a picture whose rows are `stride` pixels long.
bool CropRgba(NByteArray* pixels, i32 stride, i32 x, i32 y, i32 w, i32 h) {
  // The rectangle starts at (x, y) and must lie inside the picture; the callers ensure that.
  // Comparing the array's size with the 64-bit product catches both a failed allocation and a size
  // cut by the cast to 32 bits.
  NByteArray cropped = BytesSized(static_cast<u32>(u64(w) * u64(h) * 4), false);
  if (BytesSize(&cropped) != u64(w) * u64(h) * 4) {
    BytesRelease(&cropped);
    return false;
  }
  const u8* from = BytesData(pixels);
  u8* to = BytesChars(&cropped);
  // With a stride of 100, x = 10 and y = 5, the first row is read from pixel 510, which is byte
  // 2040.
  for (i32 r = 0; r < h; ++r)
    memcpy(to + u64(r) * w * 4, from + ((u64(y) + r) * u64(stride) + u64(x)) * 4, size_t(w) * 4);
  // The source is released only after the last row is copied, so a failure above leaves the
  // picture untouched.
  BytesRelease(pixels);
  *pixels = cropped;
  return true;
}

// rows and columns are real counts, one more than the stored bytes. width and height are 64-bit so
// that the product of two 32-bit sizes cannot wrap.
struct GridHeader {
  u32 rows, columns;
  u64 width, height;
};

// The payload is version, flags, rows, columns, then two sizes of 16 or 32 bits as flag bit 0
// says: 8 bytes in the short form, 12 in the wide one.
bool ReadGridHeader(const u8* p, i32 n, GridHeader* g) {
  if (n < 8 || p[0] != 0) return false;
  const bool wide = p[1] & 1;
  if (wide && n < 12) return false;
  g->rows = p[2] + 1u;
  // Stored as one less than the count, so a byte of 0 means one column and 255 means 256.
  g->columns = p[3] + 1u;
  g->width = wide ? ImageLoadBe32(p + 4) : ImageLoadBe16(p + 4);
  g->height = wide ? ImageLoadBe32(p + 8) : ImageLoadBe16(p + 6);
  return true;
}

// Copies a tile onto the canvas at (x, y), clipped to the canvas.
void PlaceTile(u8* canvas, u64 canvasW, u64 canvasH, const u8* tile, i32 tileW, i32 tileH, u64 x, u64 y) {
  // A tile that starts outside the canvas is skipped, which also keeps the subtractions below from
  // wrapping. On a canvas 1000 wide, a 512-wide tile at x = 512 is cut to 488 columns.
  if (x >= canvasW || y >= canvasH) return;
  const u64 w = tileW < i64(canvasW - x) ? u64(tileW) : canvasW - x;
  const u64 h = tileH < i64(canvasH - y) ? u64(tileH) : canvasH - y;
  for (u64 r = 0; r < h; ++r) memcpy(canvas + ((y + r) * canvasW + x) * 4, tile + r * u64(tileW) * 4, size_t(w * 4));
}

// Tiles of one size laid edge to edge must reach the canvas's right and bottom edges: smaller tiles (a
// base layer, say) would leave part of the picture empty.
bool TilesCoverCanvas(const GridHeader& g, i32 tileW, i32 tileH) {
  // Two columns of 512 cover a width of 1000, since 1024 >= 1000; two columns of 256 do not, and
  // the grid is refused.
  return u64(g.columns) * u64(tileW) >= g.width && u64(g.rows) * u64(tileH) >= g.height;
}

// A grid whose tile list names one item twice is invalid: that picture would stand in two places.
bool TilesRepeat(const u32* tiles, i32 count) {
  // Comparing each pair is affordable: the lists hold 256 ids at most, which makes 32640
  // comparisons.
  for (i32 i = 1; i < count; ++i)
    for (i32 j = 0; j < i; ++j)
      if (tiles[i] == tiles[j]) return true;
  return false;
}

// Decodes a derived grid item: its data holds only the layout, and the pictures come from the tile
// ids that the reference parser stored. Tiles are decoded one at a time and copied onto a canvas,
// so only one tile's pixels are held besides it.
bool DecodeGrid(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* grid, bool isPrimary,
                const NAvifProperty* nclx, NByteArray* out, i32* width, i32* height) {
  NByteArray scratch;
  BytesInit(&scratch);
  const u8* bytes = nullptr;
  i32 n = 0;
  GridHeader g;
  bool ok = GetAvifItemData(data, length, tree, grid, &scratch, &bytes, &n) && ReadGridHeader(bytes, n, &g);
  // The header has been copied into g by now, so the bytes it was read from may go.
  BytesRelease(&scratch);
  // The grid's declared size is the image's: a canvas of another size is not the picture the file describes.
  const NAvifProperty* ispe = AvifItemProperty(tree, grid, kAvifPropIspe);
  // g is unset when its header could not be read; chaining the tests through ok keeps it from
  // being used then.
  ok = ok && !(ispe && (ispe->width != g.width || ispe->height != g.height));
  const u32* tiles = isPrimary ? tree->primaryTiles : tree->otherTiles;
  const i32 tileCount = isPrimary ? tree->primaryTileCount : tree->otherTileCount;
  // The area is tested before it is multiplied by 4. At the default limit of 2^28 pixels the
  // canvas takes at most 2^30 bytes. More tile ids than cells are accepted, but the repeat test
  // covers the whole list.
  ok = ok && g.width > 0 && g.height > 0 && g.width * g.height <= u64(AvifPixelLimit()) &&
       u64(g.rows) * g.columns <= u64(tileCount) && g.width * g.height * 4 <= kMaxItemBytes &&
       !TilesRepeat(tiles, tileCount);
  if (!ok) return false;
  NByteArray canvas = BytesSized(static_cast<u32>(g.width * g.height * 4), true);
  ok = BytesSize(&canvas) == g.width * g.height * 4;
  i32 tileW = 0, tileH = 0;
  for (u32 r = 0; ok && r < g.rows; ++r)
    for (u32 c = 0; ok && c < g.columns; ++c) {
      // Tile ids are in row order: with 3 columns, the cell at row 1, column 2 is entry 5.
      const NAvifItem* tile = FindAvifItem(tree, tiles[r * g.columns + c]);
      NByteArray pixels;
      BytesInit(&pixels);
      i32 w = 0, h = 0;
      // A tile without its own nclx property uses the grid's. A missing or failing tile fails the
      // whole picture; no hole is left.
      ok = tile && DecodeAvifCodedItem(data, length, tree, tile, nclx, &pixels, &w, &h);
      if (ok && r == 0 && c == 0) {
        // The first tile sets the size for the grid, and the coverage test runs here, before the
        // others are decoded.
        tileW = w;
        tileH = h;
        ok = TilesCoverCanvas(g, tileW, tileH);
      }
      // A cell's position is its index times the first tile's size, so a tile of another size
      // would leave gaps or overlap.
      ok = ok && w == tileW && h == tileH;
      if (ok) PlaceTile(BytesChars(&canvas), g.width, g.height, BytesData(&pixels), w, h, u64(c) * tileW, u64(r) * tileH);
      BytesRelease(&pixels);
    }
  if (!ok) {
    BytesRelease(&canvas);
    return false;
  }
  // The canvas handle moves to out, whose former content is released first; canvas itself must not
  // be released after this.
  BytesRelease(out);
  *out = canvas;
  *width = static_cast<i32>(g.width);
  *height = static_cast<i32>(g.height);
  return true;
}

// The colour picture's A takes the alpha picture's R over the area both cover.
void MergeAlpha(u8* colour, i32 w, i32 h, const u8* alpha, i32 aw, i32 ah) {
  // Where the alpha picture is smaller, the remaining pixels keep the A they already have.
  const i32 rows = h < ah ? h : ah, cols = w < aw ? w : aw;
  for (i32 y = 0; y < rows; ++y)
    for (i32 x = 0; x < cols; ++x) colour[(i64(y) * w + x) * 4 + 3] = alpha[(i64(y) * aw + x) * 4];
}

// Divides the colour by its alpha with rounding. A value of 64 at alpha 128 gives (16320 + 64) /
// 128 = 128.
void Unpremultiply(u8* p, u64 pixelCount) {
  for (u64 i = 0; i < pixelCount; ++i, p += 4) {
    const u32 a = p[3];
    // Alpha 0 would divide by zero, and alpha 255 would change nothing.
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k) {
      const u32 v = (p[k] * 255u + a / 2) / a;
      // A colour above its alpha overshoots: 200 at alpha 100 gives 510 and is held at 255.
      p[k] = static_cast<u8>(v > 255 ? 255 : v);
    }
  }
}

// Without an alpha item this succeeds and leaves the colour as it is, but an alpha item that
// cannot be decoded fails the image. The alpha is not a primary, so a grid takes its tiles from
// otherTiles.
bool AddAlpha(const u8* data, i32 length, const NAvifBoxTree* tree, NByteArray* colour, i32 w, i32 h) {
  const NAvifItem* alphaItem = tree->alphaFound ? FindAvifItem(tree, tree->alphaId) : nullptr;
  if (!alphaItem) return true;
  NByteArray alpha;
  BytesInit(&alpha);
  i32 aw = 0, ah = 0;
  bool ok = DecodeAvifImageItem(data, length, tree, alphaItem, false, &alpha, &aw, &ah);
  // The colour buffer is made unique before its A bytes are written, so other holders of a shared
  // buffer do not see the change.
  u8* p = ok ? Writable(colour) : nullptr;
  ok = ok && p;
  if (ok) MergeAlpha(p, w, h, BytesData(&alpha), aw, ah);
  BytesRelease(&alpha);
  // Runs after the merge, because it divides by the alpha values just written.
  if (ok && tree->premultiplied) Unpremultiply(p, u64(w) * u64(h));
  return ok;
}

// Rounds n / (2 d) to the nearest integer, halves away from zero (d > 0).
i64 RoundHalfAway(i64 n, i64 d) { return n >= 0 ? (n + d) / (2 * d) : (n - d) / (2 * d); }

i64 ClampOffset(i64 v, i64 most) { return v < 0 ? 0 : v > most ? most : v; }

bool ApplyCleanAperture(const NAvifProperty* clap, NByteArray* pixels, i32* width, i32* height) {
  const u32* c = clap->cleanAperture;
  // An aperture that is unusable, empty or larger than the picture is ignored and the picture kept
  // whole. GetAvifInfo must apply the same rules to report the same size.
  if (!c[1] || !c[3] || !c[5] || !c[7]) return true;
  const i64 cw = c[0] / c[1], ch = c[2] / c[3];
  if (cw == 0 || ch == 0 || cw > *width || ch > *height) return true;
  // The offset numerators are stored unsigned but are signed in the file, hence the casts. They
  // measure the distance between the centres of the aperture and the picture.
  const i64 hOffN = static_cast<i32>(c[4]), hOffD = c[5], vOffN = static_cast<i32>(c[6]), vOffD = c[7];
  // The left edge is half the spare width plus the offset, put over the common denominator 2 *
  // hOffD. For width 100, aperture 80 and offset 5/1 it is (20 + 10) / 2 = 15. A result outside
  // the picture is moved to the nearest edge.
  const i64 x = ClampOffset(RoundHalfAway((*width - cw) * hOffD + 2 * hOffN, hOffD), *width - cw);
  const i64 y = ClampOffset(RoundHalfAway((*height - ch) * vOffD + 2 * vOffN, vOffD), *height - ch);
  if (x == 0 && y == 0 && cw == *width && ch == *height) return true;
  if (cw < 1 || ch < 1 || x < 0 || y < 0 || x + cw > *width || y + ch > *height) return false;
  if (!CropRgba(pixels, *width, static_cast<i32>(x), static_cast<i32>(y), static_cast<i32>(cw), static_cast<i32>(ch)))
    return false;
  *width = static_cast<i32>(cw);
  *height = static_cast<i32>(ch);
  return true;
}

// ICC profile, clean aperture, rotation and mirror of the primary item, each from its first association.
bool ApplyPrimaryProperties(const NAvifBoxTree* tree, const NAvifItem* primary, NByteArray* pixels, i32* w, i32* h) {
  // The profile is applied first, while w and h still describe the decoded buffer. The order of
  // the steps after it matters: the aperture is given in the unrotated picture, and the mirror
  // acts on the rotated one.
  const NAvifProperty* icc = AvifItemProperty(tree, primary, kAvifPropColrIcc);
  if (icc && icc->data && icc->dataLength >= 1) {
    u8* p = Writable(pixels);
    if (!p) return false;
    ApplyIccProfile(icc->data, icc->dataLength, p, *w * *h);
  }
  const NAvifProperty* clap = AvifItemProperty(tree, primary, kAvifPropClap);
  if (clap && !ApplyCleanAperture(clap, pixels, w, h)) return false;
  const NAvifProperty* irot = AvifItemProperty(tree, primary, kAvifPropIrot);
  if (irot && irot->rotation != 0 && !RotateRgba(pixels, w, h, irot->rotation)) return false;
  const NAvifProperty* imir = AvifItemProperty(tree, primary, kAvifPropImir);
  if (imir) {
    // MirrorRgba swaps bytes in place, so a shared buffer has to be copied first.
    if (!Writable(pixels)) return false;
    MirrorRgba(pixels, *w, *h, imir->mirrorAxis);
  }
  return true;
}

// Can return null, when the named id matches no item or the list is empty. The decode then goes on
// without an item and reads the mdat payload.
const NAvifItem* PrimaryItem(const NAvifBoxTree* tree) {
  if (tree->hasPrimary) return FindAvifItem(tree, tree->primaryId);
  return tree->itemCount > 0 ? &tree->items[0] : nullptr;
}

bool DecodeTree(const u8* data, i32 length, NAvifBoxTree* tree, NByteArray* out, i32* width, i32* height) {
  if (!ParseAvifBoxTree(data, length, tree, false)) return false;
  const NAvifItem* primary = PrimaryItem(tree);
  NByteArray pixels;
  BytesInit(&pixels);
  i32 w = 0, h = 0;
  // Alpha is merged before the geometry steps, so that crop, rotation and mirror move colour and
  // alpha together.
  bool ok = DecodeAvifImageItem(data, length, tree, primary, true, &pixels, &w, &h) &&
            AddAlpha(data, length, tree, &pixels, w, h) &&
            (!primary || ApplyPrimaryProperties(tree, primary, &pixels, &w, &h));
  if (!ok) {
    BytesRelease(&pixels);
    return false;
  }
  // Ownership of the pixels passes to out; its former content is released first.
  BytesRelease(out);
  *out = pixels;
  *width = w;
  *height = h;
  return true;
}

// The item's AV1 configuration: its own av1C, else the first of the file.
const NAvifProperty* ItemConfiguration(const NAvifBoxTree* tree, const NAvifItem* item) {
  const NAvifProperty* av1c = AvifItemProperty(tree, item, kAvifPropAv1C);
  return av1c ? av1c : AvifFirstProperty(tree, kAvifPropAv1C);
}

constexpr u8 kObuSequenceHeader = 1;

// The first sequence header among the OBUs.
bool FindSequenceHeader(const u8* obus, i32 n, NAv1SequenceHeader* seq) {
  // A null list ends the loop at once. An OBU without a size field reaches to the end of the data.
  // The first sequence header decides the result, even if it does not parse.
  for (i32 pos = 0; obus && pos < n;) {
    NAv1ObuHeader h;
    if (!Av1ParseObuHeader(obus + pos, n - pos, &h)) return false;
    const i64 rest = i64(n) - pos - h.headerLength;
    const i64 size = h.hasSizeField ? i64(h.obuSize) : rest;
    if (size > rest) return false;
    if (h.type == kObuSequenceHeader)
      return size > 0 && Av1ParseSequenceHeader(obus + pos + h.headerLength, static_cast<i32>(size), seq);
    pos += h.headerLength + static_cast<i32>(size);
  }
  return false;
}

// Whether a coded item's picture has a matrix the conversion can do, judged from what
// DecodeAvifCodedItem will hand it: the colour description of the stream's sequence header (else the
// configuration's) under the item's own nclx property or the inherited one. An item whose stream cannot
// be read is left to the decode.
bool CodedItemMatrixSupported(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item,
                              const NAvifProperty* nclx) {
  NByteArray scratch;
  BytesInit(&scratch);
  const u8* bytes = nullptr;
  i32 n = 0;
  NAv1SequenceHeader seq;
  // seq is filled before scratch is released, since bytes may point into it.
  bool found = GetAvifItemData(data, length, tree, item, &scratch, &bytes, &n) && FindSequenceHeader(bytes, n, &seq);
  BytesRelease(&scratch);
  if (!found) {
    const NAvifProperty* av1c = ItemConfiguration(tree, item);
    found = av1c && FindSequenceHeader(av1c->data, av1c->dataLength, &seq);
  }
  // A monochrome picture has no chroma for a matrix to convert.
  if (!found || seq.mono_chrome) return true;
  const NAvifProperty* own = AvifItemProperty(tree, item, kAvifPropColrNclx);
  i32 matrix, primaries, range;
  AvifColourOverrides(own ? own : nclx, seq.matrix_coefficients, &matrix, &primaries, &range);
  // A negative matrix means no override, so the stream's own value is judged.
  return Av1CanConvertMatrix(matrix < 0 ? seq.matrix_coefficients : matrix);
}

bool IsGrid(const NAvifItem* item) { return item && memcmp(item->type, "grid", 4) == 0; }

bool ImageItemMatrixSupported(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item,
                              bool isPrimary) {
  const NAvifProperty* nclx = AvifItemProperty(tree, item, kAvifPropColrNclx);
  if (!IsGrid(item)) return CodedItemMatrixSupported(data, length, tree, item, nclx);
  const u32* tiles = isPrimary ? tree->primaryTiles : tree->otherTiles;
  const i32 count = isPrimary ? tree->primaryTileCount : tree->otherTileCount;
  for (i32 i = 0; i < count; ++i) {
    const NAvifItem* tile = FindAvifItem(tree, tiles[i]);
    // A tile id that matches no item is passed over here; decoding the grid fails on it.
    if (tile && !CodedItemMatrixSupported(data, length, tree, tile, nclx)) return false;
  }
  return true;
}

// Repeated tiles are checked first, so a malformed grid is reported as corrupt even when its
// matrix is unsupported too. The code is meaningful only when a message is returned.
const char* TreeProblem(const u8* data, i32 length, const NAvifBoxTree* tree, i32* code) {
  const NAvifItem* primary = PrimaryItem(tree);
  const NAvifItem* alpha = tree->alphaFound ? FindAvifItem(tree, tree->alphaId) : nullptr;
  if ((IsGrid(primary) && TilesRepeat(tree->primaryTiles, tree->primaryTileCount)) ||
      (IsGrid(alpha) && TilesRepeat(tree->otherTiles, tree->otherTileCount))) {
    *code = kImageCorrupt;
    return "AVIF grid lists a tile more than once";
  }
  *code = kImageLimit;
  if (!ImageItemMatrixSupported(data, length, tree, primary, true) ||
      (alpha && !ImageItemMatrixSupported(data, length, tree, alpha, false)))
    return "AVIF matrix coefficients not supported (YCgCo, SMPTE ST 2085, constant luminance or ICtCp)";
  return nullptr;
}

}  // namespace

bool GetAvifItemData(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item, NByteArray* scratch,
                     const u8** bytes, i32* byteLength) {
  *bytes = nullptr;
  *byteLength = 0;
  // An item without a location, or no item at all, gets the whole payload of the first non-empty
  // mdat.
  if (!item || !item->located || item->extentCount < 1) {
    if (!tree->mdat || tree->mdatSize < 1) return false;
    *bytes = tree->mdat;
    *byteLength = tree->mdatSize;
    return true;
  }
  if (item->extentsDropped) return false;  // its data would be cut short
  const u8* source;
  u64 n;
  // Method 1 counts offsets from the start of idat and method 0 from the start of the file. Other
  // methods are refused.
  if (item->constructionMethod == 1) {
    if (!tree->idat || tree->idatLength < 1) return false;
    source = tree->idat;
    n = u64(tree->idatLength);
  } else if (item->constructionMethod == 0) {
    if (!data || length < 1) return false;
    source = data;
    n = u64(length);
  } else {
    return false;
  }
  // Several extents need a contiguous copy in scratch. A lone extent is returned as a view into
  // the source, and scratch is left untouched.
  if (item->extentCount > 1) return JoinExtents(source, n, item, scratch, bytes, byteLength);
  u64 start, size;
  if (!ExtentWindow(item->baseOffset, item->extents[0], n, true, &start, &size) || size > kMaxItemBytes) return false;
  *bytes = source + start;
  *byteLength = static_cast<i32>(size);
  return true;
}

bool DecodeAvifCodedItem(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item,
                         const NAvifProperty* nclx, NByteArray* out, i32* width, i32* height) {
  ClearSizes(width, height);
  NByteArray scratch;
  BytesInit(&scratch);
  const u8* bytes = nullptr;
  i32 n = 0;
  // A layered stream's first picture is only its base layer, smaller or coarser than the image: refused
  // rather than shown as the image.
  if (AvifItemIsLayered(tree, item) || !GetAvifItemData(data, length, tree, item, &scratch, &bytes, &n)) {
    BytesRelease(&scratch);
    return false;
  }
  const NAvifProperty* av1c = ItemConfiguration(tree, item);
  NAv1Image image;
  // Zeroed because its fields are read and it is released below even when the decode fails.
  memset(&image, 0, sizeof(image));
  bool ok = Av1DecodeStill(bytes, n, &image, av1c ? av1c->data : nullptr, av1c ? av1c->dataLength : 0);
  BytesRelease(&scratch);
  const NAvifProperty* own = AvifItemProperty(tree, item, kAvifPropColrNclx);
  // The item's own colour description replaces the one handed down from its grid.
  if (own) nclx = own;
  i32 matrix = -1, primaries = -1, range = -1;
  AvifColourOverrides(nclx, image.matrixCoefficients, &matrix, &primaries, &range);
  NByteArray pixels;
  BytesInit(&pixels);
  ok = ok && Av1ImageToRgba(&image, &pixels, matrix, primaries, range);
  // The size is saved because the image is released before it is needed.
  i32 w = image.width, h = image.height;
  Av1ImageRelease(&image);
  // A picture smaller than the item's declared size (a base layer, say) is not the image.
  const NAvifProperty* ispe = AvifItemProperty(tree, item, kAvifPropIspe);
  ok = ok && !(ispe && (ispe->width > u32(w) || ispe->height > u32(h)));
  // A decoded picture larger than the declared size is cut to its top-left part: 1920 x 1088 with
  // a declared 1920 x 1080 loses the bottom 8 rows. A declared side of 0 is ignored.
  if (ok && ispe && ispe->width >= 1 && ispe->width <= u32(w) && ispe->height >= 1 && ispe->height <= u32(h) &&
      (ispe->width != u32(w) || ispe->height != u32(h))) {
    ok = CropRgba(&pixels, w, 0, 0, static_cast<i32>(ispe->width), static_cast<i32>(ispe->height));
    w = static_cast<i32>(ispe->width);
    h = static_cast<i32>(ispe->height);
  }
  if (!ok) {
    BytesRelease(&pixels);
    return false;
  }
  BytesRelease(out);
  *out = pixels;
  *width = w;
  *height = h;
  return true;
}

bool DecodeAvifImageItem(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item, bool isPrimary,
                         NByteArray* out, i32* width, i32* height) {
  ClearSizes(width, height);
  const NAvifProperty* nclx = AvifItemProperty(tree, item, kAvifPropColrNclx);
  if (IsGrid(item))
    return DecodeGrid(data, length, tree, item, isPrimary, nclx, out, width, height);
  return DecodeAvifCodedItem(data, length, tree, item, nclx, out, width, height);
}

bool DecodeAvif(const u8* data, i32 length, NByteArray* out, i32* width, i32* height) {
  ClearSizes(width, height);
  if (!data || length < 16 || !out || !width || !height) return false;
  // The item array alone takes about 80 KB, so the tree is kept off the stack.
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemCalloc(1, sizeof(NAvifBoxTree)));
  if (!tree) return false;
  const bool ok = DecodeTree(data, length, tree, out, width, height);
  MemFree(tree);
  return ok;
}

bool DecodeAvifBuffer(const NByteArray* input, NByteArray* out, i32* width, i32* height) {
  ClearSizes(width, height);
  if (!input || BytesSize(input) == 0) return false;
  // A size above the i32 range turns negative in the cast and is refused by the length test in
  // DecodeAvif.
  return DecodeAvif(BytesData(input), static_cast<i32>(BytesSize(input)), out, width, height);
}

// Turns the picture anticlockwise by angle quarter turns into a new buffer. On failure the picture
// and its size stay unchanged.
bool RotateRgba(NByteArray* pixels, i32* width, i32* height, u32 angle) {
  angle &= 3;
  if (angle == 0) return true;
  const i64 w = *width, h = *height;
  NByteArray turned = BytesSized(static_cast<u32>(w * h * 4), false);
  if (BytesSize(&turned) != u64(w * h * 4) || BytesSize(pixels) < u64(w * h * 4)) {
    BytesRelease(&turned);
    return false;
  }
  const u32* from = reinterpret_cast<const u32*>(BytesData(pixels));
  u32* to = reinterpret_cast<u32*>(BytesChars(&turned));
  // Quarter and three-quarter turns swap the sides; a half turn keeps them.
  const i64 outW = angle == 2 ? w : h, outH = angle == 2 ? h : w;
  for (i64 i = 0; i < outH; ++i)
    for (i64 j = 0; j < outW; ++j) {
      i64 sy, sx;
      if (angle == 1) {
        // The rightmost column becomes the top row. For a picture 3 wide and 2 high, output (0, 0)
        // comes from source row 0, column 2, the old top right corner.
        sy = j;
        sx = w - 1 - i;
      } else if (angle == 2) {
        sy = h - 1 - i;
        sx = w - 1 - j;
      } else {
        // Three quarter turns anticlockwise equal one clockwise: the old bottom left corner
        // becomes the top left.
        sy = h - 1 - j;
        sx = i;
      }
      memcpy(to + i * outW + j, from + sy * w + sx, 4);
    }
  BytesRelease(pixels);
  *pixels = turned;
  *width = static_cast<i32>(outW);
  *height = static_cast<i32>(outH);
  return true;
}

void MirrorRgba(NByteArray* pixels, i32 width, i32 height, u32 axis) {
  u8* p = BytesChars(pixels);
  const u64 row = u64(width) * 4;
  if (!p || BytesSize(pixels) < row * u64(height)) return;
  // Axis 0 swaps rows from the outside in, turning the picture upside down; the other axis swaps
  // left and right. The middle row or column of an odd size stays put.
  if (axis == 0) {
    for (i32 top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
      for (u64 k = 0; k < row; ++k) {
        const u8 t = p[top * row + k];
        p[top * row + k] = p[bottom * row + k];
        p[bottom * row + k] = t;
      }
    return;
  }
  for (i32 y = 0; y < height; ++y) {
    u8* r = p + y * row;
    for (i32 a = 0, b = width - 1; a < b; ++a, --b)
      for (int k = 0; k < 4; ++k) {
        const u8 t = r[a * 4 + k];
        r[a * 4 + k] = r[b * 4 + k];
        r[b * 4 + k] = t;
      }
  }
}

void AvifColourOverrides(const NAvifProperty* nclx, u8 streamMatrix, i32* matrix, i32* primaries, i32* range) {
  *matrix = *primaries = *range = -1;
  // Matrix 0 is the identity: the stream holds RGB planes, and a container matrix must not replace
  // it. The primaries and range then also stay with the stream.
  if (!nclx || streamMatrix == 0) return;
  *matrix = nclx->matrixCoefficients == 2 ? -1 : nclx->matrixCoefficients;
  *primaries = nclx->colourPrimaries == 2 ? -1 : nclx->colourPrimaries;
  *range = nclx->fullRange ? 1 : 0;
}

const char* AvifPrimaryImageProblem(const u8* data, i32 length, i32* code) {
  // A failed allocation or parse returns null, as does a tree without a known problem, so null
  // does not mean that the image will decode.
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemAlloc(sizeof(NAvifBoxTree)));
  if (!tree) return nullptr;
  const char* problem = ParseAvifBoxTree(data, length, tree, false) ? TreeProblem(data, length, tree, code) : nullptr;
  MemFree(tree);
  return problem;
}
