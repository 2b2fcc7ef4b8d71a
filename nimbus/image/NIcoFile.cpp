/*
 * Parses Windows icon and cursor files and turns their entries into RGBA pixels on request.
 * Parsing checks the directory, stores one NIcoEntry record per image and keeps the raw file, so
 * decoding later slices an entry's bytes out of that buffer. A slice is tried as a PNG, then as a
 * complete BMP, then as a bare DIB with its mask. Choosing the best image ranks the entries by
 * size and depth, then falls back to the others in file order. An NIcoFile must be initialised
 * before it is parsed, because parsing begins by releasing the arrays it holds.
 */
#include "NIcoFile.h"

#include <string.h>

#include "NBmpFile.h"
#include "NImageBytes.h"
#include "NImageLimits.h"
#include "NPngFile.h"

namespace {

// The cast holds because base is the first member of NIcoFile, so both share one address; f must
// therefore be the base of an NIcoFile.
NIcoFile* Ico(NImageFile* f) { return reinterpret_cast<NIcoFile*>(f); }
const NIcoFile* Ico(const NImageFile* f) { return reinterpret_cast<const NIcoFile*>(f); }

// The reset comes first because it also clears the error; the other order would lose the code and
// text. A failed parse thus leaves no entries behind.
bool Fail(NIcoFile* ico, i32 code, const char* text) {
  IcoFileReset(ico);
  ImageSetError(&ico->base, code, text);
  return false;
}

// Reads up to d[5], hence the length test. A directory that announces no images is refused here,
// so the parser never sees a count of 0.
bool IcoProbeBytes(const NImageFile*, const u8* d, i32 n) {
  if (!d || n <= 5) return false;
  u16 type = ImageLoadLe16(d + 2);
  return ImageLoadLe16(d) == 0 && (type == 1 || type == 2) && ImageLoadLe16(d + 4) != 0;
}

// The sum is formed in 64 bits so that a large offset plus size cannot wrap past the range test.
// The result is only a label for the record: DecodeIcoEntry tests the bytes again.
u8 EntryKind(const u8* d, i32 n, u32 offset, u32 size) {
  if (size == 0 || u64(offset) + size > u64(n)) return 0;
  const u8* p = d + offset;
  if (size >= 8 && memcmp(p, kPngSignature, 8) == 0) return 2;
  if (size >= 40) {
    u32 h = ImageLoadLe32(p);
    if (h == 40 || ((h == 108 || h == 124) && h <= size)) return 1;
  }
  return 0;
}

// Works from the header to the directory to the entries, and sets loaded last, so the getters that
// test it see either a fully checked file or none.
bool IcoParse(NImageFile* f, const u8* d, i32 n) {
  NIcoFile* ico = Ico(f);
  IcoFileReset(ico);
  if (!d || n <= 5) return Fail(ico, kImageTruncated, "ICO needs ≥ 6-byte header");
  if (i64(n) > kImageMaxInput) return Fail(ico, kImageLimit, "ICO file exceeds 1GB limit");
  if (!IcoProbeBytes(f, d, n)) return Fail(ico, kImageSignature, "not ICO/CUR (magic mismatch)");
  u16 type = ImageLoadLe16(d + 2), count = ImageLoadLe16(d + 4);
  if (count > 256) return Fail(ico, kImageCorrupt, "ICO image count exceeds limit (256)");
  // With 3 images the directory ends at 6 + 16 * 3 = 54, so 54 is also the lowest offset an image
  // may have.
  u64 dirEnd = 6 + 16 * u64(count);
  if (u64(n) < dirEnd) return Fail(ico, kImageCorrupt, "ICO dir entries parse failed");
  ico->entries = BytesZeroed(static_cast<u32>(count * sizeof(NIcoEntry)));
  if (BytesSize(&ico->entries) != count * sizeof(NIcoEntry)) return Fail(ico, kImageNoMemory, "ICO dir entries OOM");
  NIcoEntry* entries = reinterpret_cast<NIcoEntry*>(BytesChars(&ico->entries));
  for (u32 i = 0; i < count; ++i) {
    const u8* e = d + 6 + 16 * i;
    NIcoEntry* r = &entries[i];
    r->width = e[0] ? e[0] : 256;
    r->height = e[1] ? e[1] : 256;
    r->colorCount = e[2];
    r->planes = ImageLoadLe16(e + 4);
    r->bitCount = ImageLoadLe16(e + 6);
    r->bytesInResource = ImageLoadLe32(e + 8);
    r->imageOffset = ImageLoadLe32(e + 12);
    // An empty entry keeps its slot, so indices still match the file. Its offset stays unchecked
    // and its kind stays 0 from the zeroed array; IcoFileGetEntryBytes answers empty for it.
    if (r->bytesInResource == 0) continue;
    if (r->imageOffset < dirEnd) return Fail(ico, kImageCorrupt, "ICO entry imageOffset overlaps directory");
    if (u64(r->imageOffset) + r->bytesInResource > u64(n)) return Fail(ico, kImageCorrupt, "ICO entry image data out of range");
    r->kind = EntryKind(d, n, r->imageOffset, r->bytesInResource);
  }
  ico->fileBytes = BytesFromData(d, static_cast<u32>(n));
  if (BytesSize(&ico->fileBytes) != u32(n)) return Fail(ico, kImageNoMemory, "ICO raw buffer OOM");
  ico->type = type;
  ico->imageCount = count;
  ico->base.loaded = 1;
  return true;
}

// Gives back the bytes that were parsed; nothing is rebuilt from the entry records, so a change to
// those would not be written.
NByteArray IcoSerialize(NImageFile* f) {
  return f->loaded ? BytesCopy(&Ico(f)->fileBytes) : BytesEmpty();
}

NPropBag* IcoToPropBag(NImageFile* f) {
  NPropBag* bag = ImageNewPropBag(4);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, Ico(f)->type);
  PropBagSetU32(bag, 2, Ico(f)->imageCount);
  PropBagSetBytes(bag, 3, BytesCopy(&Ico(f)->fileBytes));
  return bag;
}

const char* IcoFormatName(const NImageFile* f) { return Ico(f)->type == 2 ? "CUR" : "ICO"; }
const char* IcoMimeType(const NImageFile* f) {
  return Ico(f)->type == 2 ? "image/x-win-bitmap" : "image/vnd.microsoft.icon";
}

// Releases the two arrays this type adds, then leaves the common part and the flags to the base.
void IcoDestroy(NImageFile* f, u32 flags) {
  BytesRelease(&Ico(f)->entries);
  BytesRelease(&Ico(f)->fileBytes);
  ImageFileDestroyBase(f, flags);
}

// Filled by position, so the order must follow the members of NImageFileOps.
const NImageFileOps kIcoOps = {IcoDestroy,    ImageFileLoad, ImageFileLoadFromFile, IcoParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, IcoSerialize, ImageFileProbe,
                               IcoProbeBytes, IcoFormatName, IcoMimeType,          IcoToPropBag};

// *parsed is reported apart from the pixels, so the caller can tell bytes that are no readable PNG
// from a PNG that parsed but gave no pixels. The size is written only on success.
NByteArray DecodePngEntry(const u8* p, u32 n, bool* parsed, i32* w, i32* h) {
  NPngFile png;
  PngFileInit(&png);
  NByteArray out;
  BytesInit(&out);
  *parsed = ImageFileParse(&png.base, p, static_cast<i32>(n));
  if (*parsed && PngFileToRgba(&png, &out)) {
    *w = static_cast<i32>(png.width);
    *h = static_cast<i32>(png.height);
  }
  ImageFileDestroy(&png.base, 0);
  return out;
}

// With keep, the parsed BMP is left in the caller's object, which the caller must destroy; without
// it a local one is used and destroyed here. A negative height marks rows stored top first, and *h
// gets its absolute value.
NByteArray DecodeBmpBytes(const u8* p, u32 n, i32* w, i32* h, NBmpFile* keep) {
  NBmpFile local;
  NBmpFile* bmp = keep ? keep : &local;
  BmpFileInit(bmp);
  NByteArray out;
  BytesInit(&out);
  if (ImageFileParse(&bmp->base, p, static_cast<i32>(n))) {
    out = BmpFileToRgba(bmp);
    *w = bmp->width;
    *h = bmp->height < 0 ? -bmp->height : bmp->height;
  }
  if (!keep) ImageFileDestroy(&bmp->base, 0);
  return out;
}

// A DIB with its AND mask: wrapped in a file header with the height halved, converted as a BMP, then
// given its transparency from the alpha bytes or the mask.
NByteArray DecodeDib(const u8* p, u32 n, i32* outW, i32* outH) {
  // The fields read below reach up to byte 35, so a full 40-byte header must be present.
  if (n < 40) return BytesEmpty();
  u32 c = ImageLoadLe32(p);
  if (c < 40 || c > n) return BytesEmpty();
  u16 bits = ImageLoadLe16(p + 14);
  u32 compression = ImageLoadLe32(p + 16), used = ImageLoadLe32(p + 32);
  // With compression 3 a 40-byte header is followed by three 4-byte colour masks; a longer header
  // has room for them inside itself.
  u64 m = compression == 3 && c == 40 ? 12 : 0;
  // A zero count means the full palette for depths up to 8: 4 bits give 16 entries, or 64 bytes.
  // After a 40-byte header the pixels then start at 104 in the DIB and at 118 in the wrapped file.
  u64 entries = used ? used : bits <= 8 ? u64(1) << bits : 0;
  if (u64(n) - c < 4 * entries + m) return BytesEmpty();
  u64 total = u64(n) + 14;
  // The BMP parser takes its length as an i32.
  if (total > 0x7FFFFFFF) return BytesEmpty();
  NByteArray file = BytesSized(static_cast<u32>(total), false);
  if (BytesSize(&file) != total) return BytesEmpty();
  u8* f = BytesChars(&file);
  memset(f, 0, 14);
  f[0] = 'B';
  f[1] = 'M';
  ImageStoreLe32(f + 2, static_cast<u32>(total));
  ImageStoreLe32(f + 10, static_cast<u32>(14 + c + m + 4 * entries));
  memcpy(f + 14, p, n);
  i32 fullHeight = static_cast<i32>(ImageLoadLe32(p + 8));
  // The entry limit applies before the bitmap allocates its pixels.
  i64 dibW = static_cast<i32>(ImageLoadLe32(p + 4)), dibH = fullHeight / 2;
  if (dibH < 0) dibH = -dibH;
  if (dibW < 1 || !ImagePixelsFit(u64(dibW), u64(dibH), kImageMaxPixelsSmall)) {
    BytesRelease(&file);
    return BytesEmpty();
  }
  // 22 is the 14-byte file header plus the height field's offset of 8. A stored height of 64
  // covers 32 colour rows and 32 mask rows, so 32 is written. Only the copy changes.
  ImageStoreLe32(f + 22, static_cast<u32>(fullHeight / 2));
  NBmpFile bmp;
  i32 w = 0, rows = 0;
  NByteArray rgba = DecodeBmpBytes(f, static_cast<u32>(total), &w, &rows, &bmp);
  // Row order and stride must be read before the BMP is destroyed; they locate the alpha and mask
  // rows in p below.
  bool bottomUp = bmp.height > 0;
  u32 stride = BmpRowStride(bmp.width, bmp.bitsPerPixel);
  ImageFileDestroy(&bmp.base, 0);
  BytesRelease(&file);
  if (!ImagePixelsFit(u64(w), u64(rows), kImageMaxPixelsSmall) || BytesSize(&rgba) != u64(w) * rows * 4) {
    BytesRelease(&rgba);
    return BytesEmpty();
  }
  u8* px = BytesChars(&rgba);
  // Offset of the colour rows in p, which has no file header.
  u64 K = c + m + 4 * entries;
  u64 colourBytes = u64(stride) * rows;
  bool haveAlpha = false;
  // Alpha bytes count only if at least one is non-zero. If all are 0 the picture would vanish
  // entirely, so the mask decides instead.
  if (bits == 32 && compression == 0 && K + colourBytes <= n) {
    for (u64 i = 0; i < u64(w) * rows && !haveAlpha; ++i) haveAlpha = p[K + i * 4 + 3] != 0;  // stride is w * 4
  }
  if (haveAlpha) {
    for (i32 y = 0; y < rows; ++y) {
      // The output starts with the top row, so a bottom-up DIB is read in reverse: with 32 rows,
      // output row 0 comes from stored row 31.
      u64 stored = bottomUp ? u64(rows - 1 - y) : u64(y);
      for (i32 x = 0; x < w; ++x) px[(u64(y) * w + x) * 4 + 3] = p[K + stored * stride + u64(x) * 4 + 3];
    }
  } else {
    // Mask rows hold one bit per pixel, padded to 4 bytes: 32 pixels take 4 bytes, 33 take 8.
    u64 maskStride = (u64(w) + 31) / 32 * 4;
    u64 maskStart = K + colourBytes;
    // A mask that does not fit completely in the entry is ignored, and the pixels keep the alpha
    // the BMP conversion gave them.
    if (maskStart + maskStride * rows <= n) {
      for (i32 y = 0; y < rows; ++y) {
        const u8* mrow = p + maskStart + (bottomUp ? u64(rows - 1 - y) : u64(y)) * maskStride;
        // The leftmost pixel is the highest bit, so x = 10 tests 0x20 in byte 1. A set bit clears
        // the alpha; a clear bit changes nothing.
        for (i32 x = 0; x < w; ++x)
          if (mrow[x / 8] & (0x80 >> (x % 8))) px[(u64(y) * w + x) * 4 + 3] = 0;
      }
    }
  }
  *outW = w;
  *outH = rows;
  return rgba;
}

// Size and depth of an entry for choosing the best one: the image's own header beats the directory.
void EntryScoreSize(const NIcoFile* ico, i32 index, const NIcoEntry* e, i64* w, i64* h, i64* d) {
  *w = e->width;
  *h = e->height;
  *d = e->bitCount;
  NByteArray b = IcoFileGetEntryBytes(ico, index);
  const u8* p = BytesData(&b);
  u32 n = BytesSize(&b);
  // The height field ends at byte 23, hence n > 23. Sizes outside 1..4096 are not believed, and
  // the directory's figures stay.
  if (n > 23 && memcmp(p, kPngSignature, 8) == 0 && memcmp(p + 12, "IHDR", 4) == 0) {
    u32 pw = ImageLoadBe32(p + 16), ph = ImageLoadBe32(p + 20);
    if (pw >= 1 && pw <= 4096 && ph >= 1 && ph <= 4096) {
      *w = pw;
      *h = ph;
    }
    if (*d == 0) *d = 32;
  } else if (n >= 40 && ImageLoadLe32(p) >= 40 && ImageLoadLe32(p) <= n) {
    i32 dw = static_cast<i32>(ImageLoadLe32(p + 4));
    // Halved because the DIB height counts the mask rows too.
    i32 dh = static_cast<i32>(ImageLoadLe32(p + 8)) / 2;
    if (dh < 0) dh = -dh;
    if (dw >= 1 && dw <= 4096 && dh >= 1 && dh <= 4096) {
      *w = dw;
      *h = dh;
    }
    u16 bits = ImageLoadLe16(p + 14);
    // For depth the directory comes first; the header's value fills in only when the directory
    // says 0.
    if (*d == 0 && bits != 0) *d = bits;
  }
  BytesRelease(&b);
}

bool SizeFits(const NByteArray* rgba, i32 w, i32 h) {
  return w >= 1 && h >= 1 && ImagePixelsFit(u64(w), u64(h), kImageMaxPixels) && BytesSize(rgba) == u64(w) * h * 4;
}

}  // namespace

// Overwrites the fields without releasing anything, so it is for a fresh object; IcoFileReset
// empties one already in use.
void IcoFileInit(NIcoFile* ico) {
  memset(ico, 0, sizeof(*ico));
  ImageFileInitBase(&ico->base, &kIcoOps);
  BytesInit(&ico->entries);
  BytesInit(&ico->fileBytes);
}

void IcoFileReset(NIcoFile* ico) {
  BytesRelease(&ico->entries);
  BytesRelease(&ico->fileBytes);
  ico->type = 0;
  ico->imageCount = 0;
  ico->base.loaded = 0;
  ImageFileClearError(&ico->base);
}

bool IcoFileGetEntry(const NIcoFile* ico, i32 index, NIcoEntry* out) {
  if (index < 0 || index >= ico->imageCount || BytesSize(&ico->entries) < u64(index + 1) * sizeof(NIcoEntry)) return false;
  memcpy(out, BytesData(&ico->entries) + u64(index) * sizeof(NIcoEntry), sizeof(NIcoEntry));
  return true;
}

// The caller owns the returned array and must release it. Unloaded files, bad indices and empty
// entries give an empty one.
NByteArray IcoFileGetEntryBytes(const NIcoFile* ico, i32 index) {
  NIcoEntry e;
  if (!ico->base.loaded || !IcoFileGetEntry(ico, index, &e) || e.bytesInResource == 0) return BytesEmpty();
  if (u64(e.imageOffset) + e.bytesInResource > BytesSize(&ico->fileBytes)) return BytesEmpty();
  return BytesFromData(BytesData(&ico->fileBytes) + e.imageOffset, e.bytesInResource);
}

NByteArray DecodeIcoEntry(const NIcoFile* ico, i32 index, i32* width, i32* height) {
  NByteArray bytes = IcoFileGetEntryBytes(ico, index);
  const u8* p = BytesData(&bytes);
  u32 n = BytesSize(&bytes);
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  bool parsed = false;
  if (n >= 8 && memcmp(p, kPngSignature, 8) == 0) out = DecodePngEntry(p, n, &parsed, &w, &h);
  // Reached when the PNG attempt did not parse. If a PNG parsed but yielded no pixels, this and
  // the DIB attempt are both skipped and the result is empty.
  if (!parsed && n >= 2 && p[0] == 'B' && p[1] == 'M') out = DecodeBmpBytes(p, n, &w, &h, nullptr);
  if (!parsed && BytesSize(&out) == 0) out = DecodeDib(p, n, &w, &h);
  BytesRelease(&bytes);
  if (BytesSize(&out) == 0 || BytesSize(&out) != u64(w) * u64(h) * 4) {
    BytesRelease(&out);
    return out;
  }
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

bool DecodeBestIcoEntry(const NIcoFile* ico, i32* width, i32* height, NByteArray* out) {
  if (!ico->base.loaded || ico->imageCount == 0) return false;
  i32 best = -1;
  i64 bestScore = -1;
  for (i32 i = 0; i < ico->imageCount; ++i) {
    NIcoEntry e;
    if (!IcoFileGetEntry(ico, i, &e)) continue;
    i64 w, h, d;
    EntryScoreSize(ico, i, &e, &w, &h, &d);
    // Area decides and depth breaks ties: 48x48 at 8 bits scores 589832, 32x32 at 32 bits only
    // 262176. One more pixel adds 256, more than any depth below that. On equal scores the earlier
    // entry stays.
    i64 score = w * h * 256 + d;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  // Each decoded entry reports the size of the bitmap it actually holds; the directory's figures only
  // rank the entries, since an embedded image may disagree with them.
  for (i32 pass = 0; pass <= ico->imageCount; ++pass) {
    i32 i = pass == 0 ? best : pass - 1;
    if (i < 0 || (pass > 0 && i == best)) continue;
    i32 w = 0, h = 0;
    NByteArray rgba = DecodeIcoEntry(ico, i, &w, &h);
    if (SizeFits(&rgba, w, h)) {
      // The caller's old buffer is released only once a replacement is ready, so a failed call
      // leaves *out, *width and *height as they were.
      BytesRelease(out);
      *out = rgba;
      *width = w;
      *height = h;
      return true;
    }
    BytesRelease(&rgba);
  }
  return false;
}
