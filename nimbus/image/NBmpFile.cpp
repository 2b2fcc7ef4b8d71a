/*
 * Parses, writes and decodes Windows bitmaps held as header fields plus raw palette and pixel
 * bytes. BmpParse resets the object, checks the headers, then finds masks, palette and pixels in
 * that order, since the end of one gives the default start of the next; it sets loaded last, and a
 * failure goes through Fail, which empties the object again. Decoding happens later, pixel by
 * pixel: BmpFileToRgba walks the rows and BmpFileGetPixel applies the palette, the masks or a
 * fixed layout. The kBmpOps table connects the parser and writer to the generic NImageFile
 * interface, and BmpFileInit must run before the rest.
 */
#include "NBmpFile.h"

#include <string.h>

#include "NImageBytes.h"
#include "NImageLimits.h"

namespace {

// Valid because base is the first member of NBmpFile, so both pointers hold the same address.
NBmpFile* Bmp(NImageFile* f) { return reinterpret_cast<NBmpFile*>(f); }

// The reset comes first because it also clears the error; the other way round the code and text
// would be lost.
bool Fail(NBmpFile* bmp, i32 code, const char* text) {
  BmpFileReset(bmp);
  ImageSetError(&bmp->base, code, text);
  return false;
}

// Finds a mask's lowest set bit and the length of the run of ones from there: 0xF800 gives shift
// 11, width 5. A zero mask gets width 0, which Scale turns into 0.
void DeriveMask(u32 mask, i32* shift, i32* width) {
  *shift = *width = 0;
  // __builtin_ctz is undefined for 0.
  if (!mask) return;
  *shift = __builtin_ctz(mask);
  u32 m = mask >> *shift;
  while (m & 1) {
    ++*width;
    m >>= 1;
  }
}

// Scales a w-bit channel value to 8 bits.
u8 Scale(u32 v, i32 w) {
  if (w <= 0) return 0;
  if (w >= 8) return static_cast<u8>(v >> (w - 8));
  // Fills the low bits with the value's own top bits, so full scale stays full: for w = 5, 31
  // gives 248 | 7 = 255.
  if (w >= 4) return static_cast<u8>((v << (8 - w)) | (v >> (2 * w - 8)));
  u32 out = 0;
  // Below 4 bits the pattern is repeated until 8 bits are filled, the last copy cut off: w = 3, v
  // = 5 (101) gives 160 | 20 | 2 = 182 (10110110).
  for (i32 filled = 0; filled < 8; filled += w) {
    i32 shift = 8 - filled - w;
    out |= shift >= 0 ? v << shift : v >> -shift;
  }
  return static_cast<u8>(out);
}

u32 ThroughMasks(const NBmpFile* bmp, u32 v) {
  u8 c[4];
  for (int k = 0; k < 4; ++k) c[k] = Scale((v & bmp->masks[k]) >> bmp->maskShift[k], bmp->maskWidth[k]);
  // No alpha mask means opaque, not the 0 that Scale returns for width 0.
  if (bmp->masks[3] == 0) c[3] = 255;
  return u32(c[3]) << 24 | u32(c[0]) << 16 | u32(c[1]) << 8 | c[2];
}

// Sets masksEnd to where the palette starts. Headers of 52 bytes or more hold the masks at offset
// 54; shorter ones are followed by three masks, so a 40-byte header gives 54 + 12 = 66. The caller
// has already checked that the header itself lies within length.
bool ReadMasks(NBmpFile* bmp, const u8* data, i32 length, u64* masksEnd) {
  u32 h = bmp->infoHeaderSize;
  *masksEnd = 14 + u64(h);
  if (bmp->compression != 3) return true;
  if (h >= 56) {
    for (int k = 0; k < 4; ++k) bmp->masks[k] = ImageLoadLe32(data + 54 + 4 * k);
  } else if (h >= 52) {
    for (int k = 0; k < 3; ++k) bmp->masks[k] = ImageLoadLe32(data + 54 + 4 * k);
  } else {
    if (u64(length) < *masksEnd + 12) return Fail(bmp, kImageTruncated, "BITFIELDS masks truncated");
    for (int k = 0; k < 3; ++k) bmp->masks[k] = ImageLoadLe32(data + *masksEnd + 4 * k);
    *masksEnd += 12;
  }
  for (int k = 0; k < 4; ++k) DeriveMask(bmp->masks[k], &bmp->maskShift[k], &bmp->maskWidth[k]);
  // The end of trailing masks is known only here; the earlier check in BmpParse covers the header
  // alone.
  if (bmp->dataOffset != 0 && bmp->dataOffset < *masksEnd) return Fail(bmp, kImageLimit, "dataOffset overlaps BITFIELDS masks");
  return true;
}

// Needs 54 readable bytes, which BmpParse checks beforehand. Width, height and resolutions are
// signed: a negative height marks rows stored top to bottom.
bool ReadFields(NBmpFile* bmp, const u8* d) {
  bmp->fileType = ImageLoadLe16(d);
  bmp->fileSize = ImageLoadLe32(d + 2);
  bmp->reserved1 = ImageLoadLe16(d + 6);
  bmp->reserved2 = ImageLoadLe16(d + 8);
  bmp->dataOffset = ImageLoadLe32(d + 10);
  bmp->infoHeaderSize = ImageLoadLe32(d + 14);
  bmp->width = static_cast<i32>(ImageLoadLe32(d + 18));
  bmp->height = static_cast<i32>(ImageLoadLe32(d + 22));
  bmp->planes = ImageLoadLe16(d + 26);
  bmp->bitsPerPixel = ImageLoadLe16(d + 28);
  bmp->compression = ImageLoadLe32(d + 30);
  bmp->imageSize = ImageLoadLe32(d + 34);
  bmp->xResolution = static_cast<i32>(ImageLoadLe32(d + 38));
  bmp->yResolution = static_cast<i32>(ImageLoadLe32(d + 42));
  bmp->colorsUsed = ImageLoadLe32(d + 46);
  bmp->colorsImportant = ImageLoadLe32(d + 50);
  return true;
}

bool CheckFields(NBmpFile* bmp) {
  // The bounds on width and height keep the later 64-bit product of rows and stride far from
  // overflow.
  if (bmp->width < 1 || bmp->width > (1 << 30)) return Fail(bmp, kImageLimit, "width invalid (must be 1..2^30)");
  if (bmp->height == 0 || bmp->height < -(1 << 30) || bmp->height > (1 << 30))
    return Fail(bmp, kImageLimit, "height invalid (0 / INT_MIN / > 2^30)");
  if (bmp->planes != 1) return Fail(bmp, kImageLimit, "planes must be 1");
  u16 b = bmp->bitsPerPixel;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return Fail(bmp, kImageLimit, "bpp must be 1/4/8/16/24/32");
  u32 c = bmp->compression;
  if (c > 5) return Fail(bmp, kImageLimit, "compression must be 0..5");
  // Depth is tied to the mode for RLE and bit fields only; JPEG and PNG pass with any accepted
  // depth.
  if (c == 1 && b != 8) return Fail(bmp, kImageLimit, "RLE8 requires bpp=8");
  if (c == 2 && b != 4) return Fail(bmp, kImageLimit, "RLE4 requires bpp=4");
  if (c == 3 && b != 16 && b != 32) return Fail(bmp, kImageLimit, "BITFIELDS requires bpp=16 or 32");
  return true;
}

bool BmpParse(NImageFile* f, const u8* data, i32 length) {
  NBmpFile* bmp = Bmp(f);
  // Drops the previous image first, so a failed parse leaves no old data behind.
  BmpFileReset(bmp);
  if (!data || length <= 0) return Fail(bmp, kImageSignature, "null or empty buffer");
  if (i64(length) > kImageMaxInput) return Fail(bmp, kImageLimit, "BMP exceeds 1GB limit");
  if (length < 2 || data[0] != 'B' || data[1] != 'M') return Fail(bmp, kImageSignature, "not a BMP (missing 'BM' magic)");
  if (length <= 53) return Fail(bmp, kImageTruncated, "BMP too small for headers");
  ReadFields(bmp, data);
  u32 h = bmp->infoHeaderSize;
  if (h < 40) return Fail(bmp, kImageLimit, "BITMAPINFOHEADER too small (need >= 40)");
  if (h > 4096) return Fail(bmp, kImageLimit, "BITMAPINFOHEADER too large (> 4096 byte)");
  if (u64(length) < 14 + u64(h)) return Fail(bmp, kImageTruncated, "info header truncated");
  if (bmp->dataOffset >= 0x80000000u) return Fail(bmp, kImageLimit, "dataOffset > 2GB");
  if (bmp->dataOffset != 0 && bmp->dataOffset < 14 + h) return Fail(bmp, kImageLimit, "dataOffset overlaps headers");
  if (!CheckFields(bmp)) return false;
  u64 paletteStart;
  if (!ReadMasks(bmp, data, length, &paletteStart)) return false;
  u64 paletteEnd = paletteStart;
  if (bmp->bitsPerPixel <= 8) {
    // colorsUsed 0 means a full table: 256 entries, 1024 bytes, at 8 bits per pixel.
    u64 entries = bmp->colorsUsed ? bmp->colorsUsed : 1u << bmp->bitsPerPixel;
    if (entries > 65536) return Fail(bmp, kImageLimit, "colorsUsed too large (> 65536)");
    paletteEnd = paletteStart + entries * 4;
    if (paletteEnd > u64(length)) return Fail(bmp, kImageTruncated, "palette truncated");
    bmp->palette = BytesFromData(data + paletteStart, static_cast<u32>(entries * 4));
    // A size other than the one asked for is how a failed allocation shows.
    if (BytesSize(&bmp->palette) != entries * 4) return Fail(bmp, kImageNoMemory, "palette allocation failed");
  }
  u64 offset = bmp->dataOffset ? bmp->dataOffset : paletteEnd;
  if (offset > 0x7FFFFFFF) return Fail(bmp, kImageLimit, "computed pixel offset > 2GB");
  u32 stride = BmpRowStride(bmp->width, bmp->bitsPerPixel);
  if (stride == 0) return Fail(bmp, kImageLimit, "rowStride compute failed (width × bpp overflow)");
  u64 rows = bmp->height < 0 ? u64(-i64(bmp->height)) : u64(bmp->height);
  // An uncompressed image's size comes from its dimensions; a non-zero imageSize counts only in
  // the other modes.
  u64 size = bmp->compression != 0 && bmp->imageSize != 0 ? bmp->imageSize : rows * stride;
  if (size >= 0x80000000u) return Fail(bmp, kImageLimit, "pixel size > 2GB");
  // A truncated image is accepted: only the bytes present are kept, so a tiny file never allocates
  // what its header claims.
  if (offset >= u64(length)) return Fail(bmp, kImageTruncated, "pixel data missing");
  u64 present = u64(length) - offset;
  u64 take = present < size ? present : size;
  bmp->pixels = BytesFromData(data + offset, static_cast<u32>(take));
  if (BytesSize(&bmp->pixels) != take) return Fail(bmp, kImageNoMemory, "pixel buffer allocation failed");
  bmp->base.loaded = 1;
  return true;
}

void PutMasks(u8* p, const NBmpFile* bmp, int n) {
  for (int k = 0; k < n; ++k) ImageStoreLe32(p + 4 * k, bmp->masks[k]);
}

// Builds a new file from the fields instead of repeating the header that was read: 40 bytes, or
// 108 when an alpha mask must be kept, as the trailing form has three masks only. File size and
// pixel offset are recomputed. Returns empty when nothing was loaded or set, when the total passes
// 2^31 - 1, or when allocation fails.
NByteArray BmpSerialize(NImageFile* f) {
  NBmpFile* bmp = Bmp(f);
  if (!bmp->base.loaded && bmp->width == 0 && bmp->height == 0) return BytesEmpty();
  bool v4 = bmp->compression == 3 && bmp->masks[3] != 0;
  u64 trailingMasks = bmp->compression == 3 && !v4 ? 12 : 0;
  // 14 + 108 = 122, or 14 + 40 = 54; either way the masks begin at 54, where ReadMasks looks for
  // them.
  u64 headerEnd = v4 ? 122 : 54;
  u64 paletteBytes = BytesSize(&bmp->palette), pixelBytes = BytesSize(&bmp->pixels);
  u64 total = headerEnd + trailingMasks + paletteBytes + pixelBytes;
  if (total > 0x7FFFFFFF) return BytesEmpty();
  NByteArray out = BytesZeroed(static_cast<u32>(total));
  if (BytesSize(&out) != total) return BytesEmpty();
  u8* p = BytesChars(&out);
  p[0] = 'B';
  p[1] = 'M';
  ImageStoreLe32(p + 2, static_cast<u32>(total));
  ImageStoreLe16(p + 6, bmp->reserved1);
  ImageStoreLe16(p + 8, bmp->reserved2);
  ImageStoreLe32(p + 10, static_cast<u32>(headerEnd + trailingMasks + paletteBytes));
  ImageStoreLe32(p + 14, v4 ? 108 : 40);
  ImageStoreLe32(p + 18, static_cast<u32>(bmp->width));
  ImageStoreLe32(p + 22, static_cast<u32>(bmp->height));
  ImageStoreLe16(p + 26, bmp->planes ? bmp->planes : 1);
  ImageStoreLe16(p + 28, bmp->bitsPerPixel);
  ImageStoreLe32(p + 30, bmp->compression);
  ImageStoreLe32(p + 34, bmp->imageSize ? bmp->imageSize : static_cast<u32>(pixelBytes));
  ImageStoreLe32(p + 38, static_cast<u32>(bmp->xResolution));
  ImageStoreLe32(p + 42, static_cast<u32>(bmp->yResolution));
  ImageStoreLe32(p + 46, bmp->colorsUsed);
  ImageStoreLe32(p + 50, bmp->colorsImportant);
  if (v4) {
    PutMasks(p + 54, bmp, 4);
    memcpy(p + 70, "BGRs", 4);  // LCS_sRGB as stored little-endian: 42 47 52 73
  } else if (trailingMasks) {
    PutMasks(p + 54, bmp, 3);
  }
  u8* q = p + headerEnd + trailingMasks;
  if (paletteBytes) memcpy(q, BytesData(&bmp->palette), paletteBytes);
  if (pixelBytes) memcpy(q + paletteBytes, BytesData(&bmp->pixels), pixelBytes);
  return out;
}

// The keys are fixed numbers, 19 to 22 being the masks in red, green, blue, alpha order;
// renumbering one changes what a reader of the bag finds. Null when the bag cannot be made.
NPropBag* BmpToPropBag(NImageFile* f) {
  NBmpFile* b = Bmp(f);
  NPropBag* bag = ImageNewPropBag(24);
  if (!bag) return nullptr;
  PropBagSetU16(bag, 1, b->fileType);
  PropBagSetU32(bag, 2, b->fileSize);
  PropBagSetU16(bag, 3, b->reserved1);
  PropBagSetU16(bag, 4, b->reserved2);
  PropBagSetU32(bag, 5, b->dataOffset);
  PropBagSetU32(bag, 6, b->infoHeaderSize);
  PropBagSetI32(bag, 7, b->width);
  PropBagSetI32(bag, 8, b->height);
  PropBagSetU16(bag, 9, b->planes);
  PropBagSetU16(bag, 10, b->bitsPerPixel);
  PropBagSetU32(bag, 11, b->compression);
  PropBagSetU32(bag, 12, b->imageSize);
  PropBagSetI32(bag, 13, b->xResolution);
  PropBagSetI32(bag, 14, b->yResolution);
  PropBagSetU32(bag, 15, b->colorsUsed);
  PropBagSetU32(bag, 16, b->colorsImportant);
  PropBagSetBytes(bag, 17, BytesCopy(&b->palette));
  PropBagSetBytes(bag, 18, BytesCopy(&b->pixels));
  for (int k = 0; k < 4; ++k) PropBagSetU32(bag, 19 + k, b->masks[k]);
  return bag;
}

// A quick test that leaves the object alone: magic, minimum length and header size range as in
// BmpParse. True does not promise a successful parse, as dimensions, depth and palette are not
// looked at.
bool BmpProbeBytes(const NImageFile*, const u8* data, i32 length) {
  if (!data || length <= 53 || data[0] != 'B' || data[1] != 'M') return false;
  u32 h = ImageLoadLe32(data + 14);
  return h >= 40 && h <= 4096;
}
const char* BmpFormatName(const NImageFile*) { return "BMP"; }
const char* BmpMimeType(const NImageFile*) { return "image/bmp"; }

// The arrays go first, while the object that holds them still exists.
void BmpDestroy(NImageFile* f, u32 flags) {
  BytesRelease(&Bmp(f)->palette);
  BytesRelease(&Bmp(f)->pixels);
  ImageFileDestroyBase(f, flags);
}

// Filled by position, so the entries must keep the order of the fields in NImageFileOps.
const NImageFileOps kBmpOps = {BmpDestroy,    ImageFileLoad, ImageFileLoadFromFile, BmpParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, BmpSerialize, ImageFileProbe,
                               BmpProbeBytes, BmpFormatName, BmpMimeType,          BmpToPropBag};

}  // namespace

// The memory is zeroed and both arrays set up before BmpFileReset, because that releases them.
void BmpFileInit(NBmpFile* bmp) {
  memset(bmp, 0, sizeof(*bmp));
  ImageFileInitBase(&bmp->base, &kBmpOps);
  BytesInit(&bmp->palette);
  BytesInit(&bmp->pixels);
  BmpFileReset(bmp);
}

// Empties the image but keeps the object usable: base and the released arrays are carried across
// the memset, so what BmpFileInit set up survives. Then come the defaults of a new bitmap: 0x4D42
// ('BM' read little-endian), a 40-byte header and one plane.
void BmpFileReset(NBmpFile* bmp) {
  BytesRelease(&bmp->palette);
  BytesRelease(&bmp->pixels);
  NByteArray palette = bmp->palette, pixels = bmp->pixels;
  NImageFile base = bmp->base;
  memset(bmp, 0, sizeof(*bmp));
  bmp->base = base;
  bmp->palette = palette;
  bmp->pixels = pixels;
  bmp->fileType = 0x4D42;
  bmp->infoHeaderSize = 40;
  bmp->planes = 1;
  bmp->base.loaded = 0;
  ImageFileClearError(&bmp->base);
}

u32 BmpRowStride(i32 width, u16 bitsPerPixel) {
  if (width <= 0) return 0;
  // Rounds the row up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, so 3 words or 12
  // bytes.
  u64 stride = (u64(width) * bitsPerPixel + 31) / 32 * 4;
  return stride == 0 || stride >= 0x7FFFFFFF ? 0 : static_cast<u32>(stride);
}

// Rows count in storage order, so row 0 is the bottom line when height is positive.
u32 BmpFileGetPixel(const NBmpFile* bmp, i32 x, i32 row) {
  u64 rows = bmp->height < 0 ? u64(-i64(bmp->height)) : u64(bmp->height);
  u32 c = bmp->compression;
  if (!bmp->base.loaded || x < 0 || row < 0 || x >= bmp->width || u64(row) >= rows || c == 1 || c == 2 || c == 4 || c == 5)
    return 0;
  u32 stride = BmpRowStride(bmp->width, bmp->bitsPerPixel);
  u64 start = u64(row) * stride;
  u32 bpp = bmp->bitsPerPixel;
  u64 last = start + (u64(x) * bpp + bpp - 1) / 8;  // the pixel's last byte
  u32 size = BytesSize(&bmp->pixels);
  // A truncated file keeps fewer bytes than its header implies; pixels past them read as 0.
  if (last >= size) return 0;
  const u8* p = BytesData(&bmp->pixels) + start;
  if (bpp <= 8) {
    u32 index;
    // The leftmost pixel sits in the highest bits of its byte, so x = 0 takes bit 7.
    if (bpp == 1) index = (p[x / 8] >> (7 - x % 8)) & 1;
    else if (bpp == 4) index = x % 2 == 0 ? p[x / 2] >> 4 : p[x / 2] & 15;
    else index = p[x];
    // The palette may be shorter than the depth allows: with 10 entries, index 12 gives 48 >= 40
    // and reads as 0.
    if (u64(index) * 4 >= BytesSize(&bmp->palette)) return 0;
    const u8* e = BytesData(&bmp->palette) + index * 4;
    return 0xFF000000u | u32(e[2]) << 16 | u32(e[1]) << 8 | e[0];
  }
  if (bpp == 16) {
    u32 v = ImageLoadLe16(p + x * 2);
    if (c == 3) return ThroughMasks(bmp, v);
    // Without masks the layout is 5-5-5 with the top bit ignored. The division truncates: 16
    // becomes 131 here, where Scale gives 132.
    u32 r = (v >> 10 & 31) * 255 / 31, g = (v >> 5 & 31) * 255 / 31, b = (v & 31) * 255 / 31;
    return 0xFF000000u | r << 16 | g << 8 | b;
  }
  if (bpp == 24) {
    const u8* q = p + u64(x) * 3;
    return 0xFF000000u | u32(q[2]) << 16 | u32(q[1]) << 8 | q[0];
  }
  const u8* q = p + u64(x) * 4;
  if (c == 3) return ThroughMasks(bmp, ImageLoadLe32(q));
  // The fourth byte is ignored and the pixel is opaque; only a bit-field image can carry alpha.
  return 0xFF000000u | u32(q[2]) << 16 | u32(q[1]) << 8 | q[0];
}

NByteArray BmpFileToRgba(const NBmpFile* bmp) {
  if (!bmp->base.loaded || (bmp->compression != 0 && bmp->compression != 3) || bmp->width <= 0 || bmp->height == 0)
    return BytesEmpty();
  u64 rows = bmp->height < 0 ? u64(-i64(bmp->height)) : u64(bmp->height);
  // The pixel limit comes before the allocation: the header alone can claim gigabytes.
  if (!ImagePixelsFit(u64(bmp->width), rows, kImageMaxPixels)) return BytesEmpty();
  u64 size = u64(bmp->width) * rows * 4;
  NByteArray out = BytesSized(static_cast<u32>(size), false);
  if (BytesSize(&out) != size) return BytesEmpty();
  u8* o = BytesChars(&out);
  for (u64 i = 0; i < rows; ++i) {
    // Bottom-up images are flipped: with height 3, output row 0 reads stored row 2.
    i32 stored = static_cast<i32>(bmp->height > 0 ? rows - 1 - i : i);
    for (i32 x = 0; x < bmp->width; ++x) {
      // Pixels that cannot be read come back as 0 and so turn into transparent black; in a
      // truncated bottom-up file these are the top rows.
      u32 c = BmpFileGetPixel(bmp, x, stored);
      o[0] = static_cast<u8>(c >> 16);
      o[1] = static_cast<u8>(c >> 8);
      o[2] = static_cast<u8>(c);
      o[3] = static_cast<u8>(c >> 24);
      o += 4;
    }
  }
  return out;
}
