// Image data of a parsed PNG: the IDAT chunks joined, inflated with a cap of the exact size the header
// implies, unfiltered, and for Adam7 images scattered pass by pass into the full rows.
#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NZlibInflate.h"
#include "NPngFile.h"
#include "NPngUnfilter.h"

namespace {

struct Adam7Pass {
  u32 x0, y0, dx, dy;
};
const Adam7Pass kPasses[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Inflated data may run this far past what the header implies; a stream that produces more is refused
// while it inflates, so a small file can never expand into a huge buffer.
constexpr u64 kInflateSlack = 4096;

bool Fail(NPngFile* png, i32 code, const char* text) {
  BytesRelease(&png->scanlines);
  ImageSetError(&png->base, code, text);
  return false;
}

u64 PassExtent(u32 size, u32 start, u32 step) { return size > start ? (u64(size) - start + step - 1) / step : 0; }

// Bytes the inflated stream must hold: every row of every pass with its filter byte. 0 when some pass
// is out of range (the pass loop reports which).
u64 ExpectedInflatedSize(const NPngFile* png) {
  if (png->interlaceMethod == 0) return u64(png->height) * (u64(PngRowBytes(png->width, png->colorType, png->bitDepth)) + 1);
  u64 bits = u64(PngChannels(png->colorType)) * png->bitDepth;
  u64 total = 0;
  for (const Adam7Pass& p : kPasses) {
    u64 cols = PassExtent(png->width, p.x0, p.dx), rows = PassExtent(png->height, p.y0, p.dy);
    if (cols == 0 || rows == 0) continue;
    total += rows * ((cols * bits + 7) / 8 + 1);
  }
  return total;
}

// The image data as one zlib stream: the IDAT chunks in file order. Empty chunks are legal and
// contribute nothing; a single non-empty chunk (the common case for small files) is used where it lies.
bool InflateImageData(NPngFile* png, u64 cap, NByteArray* out) {
  u64 total = 0;
  i32 nonEmpty = 0;
  const NPngChunk* last = nullptr;
  for (i32 i = 0; i < png->chunkCount; ++i) {
    const NPngChunk* c = &png->chunks[i];
    if (memcmp(c->type, "IDAT", 4) != 0 || BytesSize(&c->data) == 0) continue;
    total += BytesSize(&c->data);
    ++nonEmpty;
    last = c;
  }
  if (total == 0) return Fail(png, kImageCorrupt, "no IDAT chunks");
  if (total > u64(kImageMaxInput)) return Fail(png, kImageLimit, "IDAT concat exceeds 1GB limit");
  if (nonEmpty == 1) {
    *out = ZlibInflate(BytesData(&last->data), static_cast<i32>(total), static_cast<i64>(cap));
  } else {
    NByteArray joined = BytesSized(static_cast<u32>(total), false);
    if (BytesSize(&joined) != total) return Fail(png, kImageNoMemory, "OOM concatenating IDAT");
    u8* p = BytesChars(&joined);
    for (i32 i = 0; i < png->chunkCount; ++i) {
      const NPngChunk* c = &png->chunks[i];
      if (memcmp(c->type, "IDAT", 4) != 0) continue;
      u32 n = BytesSize(&c->data);
      if (n) memcpy(p, BytesData(&c->data), n);
      p += n;
    }
    *out = ZlibInflateBuffer(joined, static_cast<i64>(cap));
  }
  if (BytesSize(out) == 0)
    return Fail(png, kImageLimit, "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");
  return true;
}

// Moves pass pixel (i, j) to (x0 + i * dx, y0 + j * dy), bit-exactly for pixels below one byte.
void Scatter(NPngFile* png, const u8* pass, u64 cols, u64 rows, u32 passRowBytes, const Adam7Pass& p, u32 bits) {
  u8* out = BytesChars(&png->scanlines);
  u32 rowBytes = PngRowBytes(png->width, png->colorType, png->bitDepth);
  for (u64 j = 0; j < rows; ++j) {
    const u8* src = pass + j * passRowBytes;
    u8* dst = out + (p.y0 + j * p.dy) * rowBytes;
    if (bits >= 8) {
      u32 bytes = bits / 8;
      for (u64 i = 0; i < cols; ++i) memcpy(dst + (p.x0 + i * p.dx) * bytes, src + i * bytes, bytes);
      continue;
    }
    u32 mask = (1u << bits) - 1;
    for (u64 i = 0; i < cols; ++i) {
      u64 sbit = i * bits;
      u32 v = (src[sbit >> 3] >> (8 - bits - (sbit & 7))) & mask;
      u64 dbit = (p.x0 + i * p.dx) * bits;
      u32 shift = 8 - bits - static_cast<u32>(dbit & 7);
      u8* d = dst + (dbit >> 3);
      *d = static_cast<u8>((*d & ~(mask << shift)) | (v << shift));
    }
  }
}

bool DecodeAdam7(NPngFile* png, const u8* data, u64 n) {
  u32 bits = static_cast<u32>(PngChannels(png->colorType)) * png->bitDepth;
  if (bits == 0) return Fail(png, kImageLimit, "invalid pixel bit count");
  i32 unit = PngFilterUnit(png->colorType, png->bitDepth);
  u64 pos = 0;
  for (const Adam7Pass& p : kPasses) {
    u64 cols = PassExtent(png->width, p.x0, p.dx), rows = PassExtent(png->height, p.y0, p.dy);
    if (cols == 0 || rows == 0) continue;
    if (cols > (u64(1) << 30) || rows > (u64(1) << 30)) return Fail(png, kImageLimit, "Adam7 pass dimension overflow");
    u64 passRowBytes = (cols * bits + 7) / 8;
    if (passRowBytes < 1 || passRowBytes > (u64(1) << 30)) return Fail(png, kImageLimit, "Adam7 pass rowBytes overflow");
    u64 need = rows * (passRowBytes + 1);
    if (n - pos < need) return Fail(png, kImageCorrupt, "Adam7: IDAT 数据不够这一遍用");
    if (rows * passRowBytes > (u64(1) << 30)) return Fail(png, kImageLimit, "Adam7 pass buffer overflow");
    u8* pass = static_cast<u8*>(MemAlloc(rows * passRowBytes));
    if (!pass) return Fail(png, kImageNoMemory, "Adam7: OOM");
    bool ok = PngUnfilter(data + pos, need, pass, static_cast<u32>(passRowBytes), static_cast<u32>(rows), unit);
    if (ok) Scatter(png, pass, cols, rows, static_cast<u32>(passRowBytes), p, bits);
    MemFree(pass);
    if (!ok) return Fail(png, kImageCorrupt, "Adam7: 子图 unfilter 失败");
    pos += need;
  }
  return true;
}

}  // namespace

i32 PngChannels(u8 colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

u32 PngRowBytes(u64 width, u8 colorType, u8 bitDepth) {
  u64 bytes = (width * static_cast<u64>(PngChannels(colorType)) * bitDepth + 7) / 8;
  return bytes >= 1 && bytes <= (u64(1) << 30) ? static_cast<u32>(bytes) : 0;
}

i32 PngFilterUnit(u8 colorType, u8 bitDepth) {
  i32 unit = PngChannels(colorType) * bitDepth / 8;
  return unit < 1 ? 1 : unit;
}

bool PngFileDecode(NPngFile* png) {
  if (!png->base.loaded) return Fail(png, kImageNotLoaded, "NPngFile not loaded");
  u32 rowBytes = PngRowBytes(png->width, png->colorType, png->bitDepth);
  u64 expected = ExpectedInflatedSize(png);
  // A header whose image data could not fit the limits anyway is refused before anything is inflated.
  if (rowBytes == 0 || u64(rowBytes) * png->height > (u64(1) << 30) || expected > (u64(1) << 31))
    return Fail(png, kImageLimit, "decoded pixel size exceeds 1GB limit or zero");
  NByteArray inflated;
  BytesInit(&inflated);
  if (!InflateImageData(png, expected + kInflateSlack, &inflated)) {
    BytesRelease(&inflated);
    return false;
  }
  u32 n = BytesSize(&inflated);
  bool ok = true;
  png->scanlines = BytesSized(rowBytes * png->height, png->interlaceMethod != 0);
  if (BytesSize(&png->scanlines) != u64(rowBytes) * png->height) {
    ok = Fail(png, kImageNoMemory, "OOM allocating decoded pixel buffer");
  } else if (png->interlaceMethod == 0) {
    if (!PngUnfilter(BytesData(&inflated), n, BytesChars(&png->scanlines), rowBytes, png->height,
                     PngFilterUnit(png->colorType, png->bitDepth)))
      ok = Fail(png, kImageCorrupt, "row unfilter failed (length mismatch / bad filter type)");
  } else {
    ok = DecodeAdam7(png, BytesData(&inflated), n);
  }
  BytesRelease(&inflated);
  return ok;
}
