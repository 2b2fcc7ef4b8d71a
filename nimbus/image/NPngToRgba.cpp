// Conversion of unfiltered PNG samples of every colour type and bit depth to 8-bit R, G, B, A. Sixteen-bit
// samples keep their high byte; transparency keys compare the raw samples.
#include <string.h>

#include "NImageLimits.h"
#include "NPngFile.h"

namespace {

// Raw sample `index` of a row (16-bit samples big-endian, packed samples from the top bit); 0 past the end.
inline u32 Sample(const u8* row, u32 rowBytes, u64 index, u8 depth) {
  if (depth == 8) return index < rowBytes ? row[index] : 0;
  // Both bytes of the sample must lie inside the row, hence the test on the second one.
  if (depth == 16) return index * 2 + 1 < rowBytes ? u32(row[index * 2]) << 8 | row[index * 2 + 1] : 0;
  u64 bit = index * depth;
  if ((bit >> 3) >= rowBytes) return 0;
  // At depth 2, index 5 starts at bit 10: byte 1, bit offset 2, so the shift is 8 - 2 - 2 = 4 and
  // the mask 3 keeps bits 5 and 4 of that byte.
  return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// The factors spread each depth over the full range: the largest 2-bit sample gives 3 * 85 = 255
// and the largest 4-bit one 15 * 17 = 255.
inline u8 Reduce(u32 v, u8 depth) {
  switch (depth) {
    case 1: return v ? 255 : 0;
    case 2: return static_cast<u8>(v * 85);
    case 4: return static_cast<u8>(v * 17);
    case 16: return static_cast<u8>(v >> 8);
    default: return static_cast<u8>(v);
  }
}

// Palette colours with their alpha, one R, G, B, A entry per index; indices past the palette are 0, 0, 0, 0.
void BuildPaletteRgba(const NPngFile* png, u8 table[256 * 4]) {
  memset(table, 0, 256 * 4);
  // The parser limits paletteCount to 256, which keeps both tables in bounds.
  for (i32 i = 0; i < png->paletteCount; ++i) {
    memcpy(table + i * 4, png->palette + i * 3, 3);
    table[i * 4 + 3] = png->hasTransparency ? png->alphaTable[i] : 255;
  }
}

// Writes width * 4 bytes to out. The 8-bit copies and the type 6 loop read the row directly,
// without the end check in Sample, so the row must hold the full width.
void ConvertRow(const NPngFile* png, const u8* row, u32 rowBytes, u8* out, const u8* paletteRgba) {
  u32 w = png->width;
  u8 d = png->bitDepth;
  switch (png->colorType) {
    case 6:
      if (d == 8) {
        memcpy(out, row, u64(w) * 4);
      } else {
        // Takes the first, high byte of each big-endian pair: pixel 1, channel 2 is sample 6, at
        // byte 12.
        for (u32 x = 0; x < w; ++x)
          for (u32 k = 0; k < 4; ++k) out[x * 4 + k] = row[(u64(x) * 4 + k) * 2];
      }
      break;
    case 2:
      if (d == 8) {
        const bool keyed = png->hasTransparency;
        for (u32 x = 0; x < w; ++x) {
          const u8* s = row + u64(x) * 3;
          u8* o = out + u64(x) * 4;
          o[0] = s[0];
          o[1] = s[1];
          o[2] = s[2];
          o[3] = keyed && s[0] == png->redKey && s[1] == png->greenKey && s[2] == png->blueKey ? 0 : 255;
        }
        break;
      }
      // Only depth 16 gets here, as the header check allows type 2 just 8 or 16.
      for (u32 x = 0; x < w; ++x) {
        u32 r = Sample(row, rowBytes, u64(x) * 3, d), g = Sample(row, rowBytes, u64(x) * 3 + 1, d),
            b = Sample(row, rowBytes, u64(x) * 3 + 2, d);
        u8* o = out + u64(x) * 4;
        o[0] = Reduce(r, d);
        o[1] = Reduce(g, d);
        o[2] = Reduce(b, d);
        // The key is compared before reduction: 0x1234 and 0x1235 both become 0x12, yet only the
        // exact match turns transparent.
        o[3] = png->hasTransparency && r == png->redKey && g == png->greenKey && b == png->blueKey ? 0 : 255;
      }
      break;
    case 3:
      // Type 3 has a depth of at most 8, so the index is at most 255 and stays inside the
      // 1024-byte table.
      for (u32 x = 0; x < w; ++x) memcpy(out + u64(x) * 4, paletteRgba + Sample(row, rowBytes, x, d) * 4, 4);
      break;
    case 4:
      for (u32 x = 0; x < w; ++x) {
        u8 g = Reduce(Sample(row, rowBytes, u64(x) * 2, d), d);
        u8* o = out + u64(x) * 4;
        o[0] = o[1] = o[2] = g;
        o[3] = Reduce(Sample(row, rowBytes, u64(x) * 2 + 1, d), d);
      }
      break;
    // Type 0 is the only validated colour type left for this branch.
    default:
      if (d == 8) {
        for (u32 x = 0; x < w; ++x) {
          u8* o = out + u64(x) * 4;
          o[0] = o[1] = o[2] = row[x];
          o[3] = png->hasTransparency && row[x] == png->greyKey ? 0 : 255;
        }
        break;
      }
      for (u32 x = 0; x < w; ++x) {
        u32 v = Sample(row, rowBytes, x, d);
        u8* o = out + u64(x) * 4;
        o[0] = o[1] = o[2] = Reduce(v, d);
        // With depth 4 and a key of 5, a sample of 5 gives grey 85 and alpha 0; comparing the
        // scaled value would miss it.
        o[3] = png->hasTransparency && v == png->greyKey ? 0 : 255;
      }
      break;
  }
}

}  // namespace

// The array passed in must be initialised, because it is released before anything else, and so its
// old content is lost even when the call fails.
bool PngFileToRgba(NPngFile* png, NByteArray* out) {
  BytesRelease(out);
  if (!png->base.loaded) {
    ImageSetError(&png->base, kImageNotLoaded, "NPngFile not loaded");
    return false;
  }
  // The size limit comes before the decode, so an oversized header never reaches the inflater.
  if (!ImagePixelsFit(png->width, png->height, kImageMaxPixelsSmall)) {
    ImageSetError(&png->base, kImageLimit, "image exceeds pixel limit");
    return false;
  }
  // Decoded scanlines stay on the object, so a second conversion skips the decode until a reset
  // releases them.
  if (BytesSize(&png->scanlines) == 0 && !PngFileDecode(png)) return false;
  u64 size = u64(png->width) * png->height * 4;
  // Filled as a local and assigned to out once every row is done; it is not released here, since
  // out takes the buffer over.
  NByteArray rgba = BytesSized(static_cast<u32>(size), false);
  if (BytesSize(&rgba) != size) {
    ImageSetError(&png->base, kImageNoMemory, "OOM allocating RGBA buffer");
    return false;
  }
  // Left unset for the other colour types, as ConvertRow reads it only for type 3.
  u8 paletteRgba[256 * 4];
  if (png->colorType == 3) BuildPaletteRgba(png, paletteRgba);
  u32 rowBytes = PngRowBytes(png->width, png->colorType, png->bitDepth);
  const u8* rows = BytesData(&png->scanlines);
  u8* dst = BytesChars(&rgba);
  for (u32 y = 0; y < png->height; ++y)
    ConvertRow(png, rows + u64(y) * rowBytes, rowBytes, dst + u64(y) * png->width * 4, paletteRgba);
  *out = rgba;
  return true;
}

NByteArray PngFileToRgba(NPngFile* png) {
  NByteArray out;
  // The overload releases its argument first, so the array must be initialised before the call.
  BytesInit(&out);
  PngFileToRgba(png, &out);
  return out;
}
