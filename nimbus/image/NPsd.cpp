/*
 * Decodes the flattened image of a Photoshop file, in its normal or large variant, to 8-bit R, G,
 * B, A. DecodePsdComposite validates the header, lets ReadLayout step over the sections up to the
 * image data, and unpacks the needed channels, run-length coded or raw, into one 8-bit plane each.
 * ToRgba then merges the planes according to the colour mode. Later steps rely on limits checked
 * by earlier ones, such as nonzero sides and a known mode, so their order matters.
 */
#include "NPsd.h"

#include <string.h>

#include "NImageBytes.h"
#include "NImageFile.h"
#include "NImageLimits.h"
#include "NPackBits.h"

namespace {

enum PsdMode : u16 { kPsdGrey = 1, kPsdIndexed = 2, kPsdRgb = 3, kPsdCmyk = 4, kPsdDuotone = 8 };

// The sections before the image data, with where the image data starts.
struct PsdLayout {
  PsdHeader h;
  const u8* palette;  // 768 bytes for Indexed, else null
  u64 compression;    // offset of the compression field
  u32 used;           // channels taken into the output
};

// Steps over a big-endian length field of 4 or 8 bytes and the data it counts. It needs *pos <= n
// on entry, so that the subtractions cannot wrap, and keeps that true on success. After a failure
// *pos may already have moved.
bool SkipSection(const u8* d, u64 n, u64* pos, u32 fieldBytes) {
  if (n - *pos < fieldBytes) return false;
  u64 len = fieldBytes == 8 ? u64(ImageLoadBe32(d + *pos)) << 32 | ImageLoadBe32(d + *pos + 4) : ImageLoadBe32(d + *pos);
  *pos += fieldBytes;
  if (len > n - *pos) return false;
  *pos += len;
  return true;
}

// Expects L->h to be filled and n to be at least 30, which the caller has checked; n - 30 would
// wrap otherwise.
bool ReadLayout(const u8* d, u64 n, PsdLayout* L) {
  const PsdHeader& h = L->h;
  u64 pos = 26;
  u32 colourData = ImageLoadBe32(d + 26);
  if (u64(colourData) > n - 30) return false;
  // Points into the input instead of copying, so d must stay alive until ToRgba has run.
  L->palette = h.mode == kPsdIndexed && colourData >= 768 ? d + 30 : nullptr;
  pos = 30 + u64(colourData);
  // These are the image resources and then the layer data, whose length field grows to 8 bytes in
  // version 2.
  if (!SkipSection(d, n, &pos, 4) || !SkipSection(d, n, &pos, h.version == 2 ? 8 : 4)) return false;
  if (n - pos < 2) return false;
  L->compression = pos;
  u16 c = ImageLoadBe16(d + pos);
  // Only 0 (raw) and 1 (run-length rows) can be decoded.
  if (c > 1) return false;
  u32 ch = h.channels;
  switch (h.mode) {
    // Takes the four inks plus one alpha channel if present: 4 channels give 4, and 5 or more give
    // 5. Further channels are left out of the output.
    case kPsdCmyk: L->used = ch >= 5 ? 5 : 4; return ch >= 4;
    case kPsdRgb: L->used = ch >= 4 ? 4 : 3; return ch >= 3;
    case kPsdGrey:
    case kPsdDuotone: L->used = ch >= 2 ? 2 : 1; return true;
    case kPsdIndexed: L->used = ch >= 2 ? 2 : 1; return L->palette != nullptr;
    default: return false;
  }
}

// A decoded row (16-bit samples keep their high byte) into its plane row.
void StoreRow(const u8* row, u32 width, u32 bytesPerSample, u8* plane) {
  if (bytesPerSample == 1) {
    memcpy(plane, row, width);
    return;
  }
  // Samples are big-endian, so the even offsets hold the high bytes.
  for (u32 x = 0; x < width; ++x) plane[x] = row[2 * u64(x)];
}

// The data opens with a table of packed sizes for every row of every channel, followed by the
// rows, channel after channel. The table covers all h.channels, even those beyond L.used.
bool DecodeRle(const u8* d, u64 n, const PsdLayout& L, u8* planes, u8* rowBuffer) {
  const PsdHeader& h = L.h;
  u32 entry = h.version == 2 ? 4 : 2, bps = h.depth / 8;
  u64 rows = u64(h.channels) * h.height, pos = L.compression + 2;
  // Three channels of 100 rows with 2-byte entries need a 600-byte table.
  if (rows * entry > n - pos) return false;
  const u8* table = d + pos;
  pos += rows * entry;
  u64 rowBytes = u64(h.width) * bps, plane = u64(h.width) * h.height;
  for (u64 r = 0; r < rows; ++r) {
    u64 size = entry == 4 ? ImageLoadBe32(table + 4 * r) : ImageLoadBe16(table + 2 * r);
    if (size > n - pos) return false;
    // With height 100, r = 250 is channel 2, row 50. The header check has ruled out a height of 0.
    u64 channel = r / h.height, y = r % h.height;
    if (channel < L.used) {
      u64 written = 0;
      // A row must unpack to exactly its full width; a short one fails the image.
      if (!PackBitsDecode(d + pos, size, rowBuffer, rowBytes, &written) || written != rowBytes) return false;
      StoreRow(rowBuffer, h.width, bps, planes + channel * plane + y * h.width);
    }
    // Also advances over rows of unused channels, which are bounds-checked but not unpacked.
    pos += size;
  }
  return true;
}

bool DecodeRaw(const u8* d, u64 n, const PsdLayout& L, u8* planes) {
  const PsdHeader& h = L.h;
  u32 bps = h.depth / 8;
  u64 rowBytes = u64(h.width) * bps, planeBytes = rowBytes * h.height, pos = L.compression + 2;
  // Only the channels in use have to be present, as they come first in the data.
  if (planeBytes * L.used > n - pos) return false;
  u64 plane = u64(h.width) * h.height;
  for (u64 k = 0; k < L.used; ++k)
    for (u64 y = 0; y < h.height; ++y)
      StoreRow(d + pos + k * planeBytes + y * rowBytes, h.width, bps, planes + k * plane + y * h.width);
  return true;
}

// Scales one ink by black, rounding to nearest. Stored values are inverted, 255 meaning no ink, so
// the product gives light directly: 128 and 200 give (25600 + 127) / 255 = 100.
inline u8 Ink(u32 k, u32 c) { return static_cast<u8>((k * c + 127) / 255); }

void ToRgba(const PsdLayout& L, const u8* planes, u8* o) {
  u64 count = u64(L.h.width) * L.h.height;
  const u8* p[5];
  // Pointers for absent channels fall back to plane 0 so that none points past the buffer; the
  // tests on L.used keep them from being read as alpha.
  for (u32 k = 0; k < 5; ++k) p[k] = planes + (k < L.used ? k : 0) * count;
  for (u64 i = 0; i < count; ++i, o += 4) {
    switch (L.h.mode) {
      case kPsdIndexed:
        // The palette holds 256 reds, then the greens, then the blues: index 5 reads bytes 5, 261
        // and 517.
        o[0] = L.palette[p[0][i]];
        o[1] = L.palette[256 + p[0][i]];
        o[2] = L.palette[512 + p[0][i]];
        o[3] = 255;
        break;
      case kPsdRgb:
        o[0] = p[0][i];
        o[1] = p[1][i];
        o[2] = p[2][i];
        o[3] = L.used == 4 ? p[3][i] : 255;
        break;
      case kPsdCmyk:
        o[0] = Ink(p[3][i], p[0][i]);
        o[1] = Ink(p[3][i], p[1][i]);
        o[2] = Ink(p[3][i], p[2][i]);
        o[3] = L.used == 5 ? p[4][i] : 255;
        break;
      // Grey and duotone end here, since ReadLayout refuses the modes not listed; duotone is shown
      // as plain grey.
      default:
        o[0] = o[1] = o[2] = p[0][i];
        o[3] = L.used == 2 ? p[1][i] : 255;
        break;
    }
  }
}

}  // namespace

bool IsPsd(const u8* d, i32 n) {
  if (!d || n < 6 || i64(n) > kImageMaxInput || memcmp(d, "8BPS", 4) != 0) return false;
  u16 version = ImageLoadBe16(d + 4);
  return version == 1 || version == 2;
}

// Writes out only on success, and out may be null when just the verdict is wanted. Passing does
// not mean the file can be decoded: depths 1 and 32, for instance, are accepted here but refused
// by DecodePsdComposite.
bool PsdReadHeader(const u8* d, i32 n, PsdHeader* out) {
  if (!IsPsd(d, n) || n < 26) return false;
  for (int i = 6; i < 12; ++i)
    if (d[i] != 0) return false;
  PsdHeader h;
  h.version = ImageLoadBe16(d + 4);
  h.channels = ImageLoadBe16(d + 12);
  h.height = ImageLoadBe32(d + 14);
  h.width = ImageLoadBe32(d + 18);
  h.depth = ImageLoadBe16(d + 22);
  h.mode = ImageLoadBe16(d + 24);
  // The large variant, version 2, raises the limit per side tenfold.
  u32 maxSide = h.version == 1 ? 30000 : 300000;
  if (h.channels < 1 || h.channels > 56 || h.width == 0 || h.height == 0) return false;
  if (h.width > maxSide || h.height > maxSide) return false;
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return false;
  if (h.mode > 9 || h.mode == 5 || h.mode == 6) return false;
  if (out) *out = h;
  return true;
}

// The width and height are written only on full success. The out array must be initialised, since
// it is released before being replaced.
bool DecodePsdComposite(const u8* d, i32 length, i32* width, i32* height, NByteArray* out) {
  if (!d || !width || !height || !out || length < 30) return false;
  PsdLayout L;
  if (!PsdReadHeader(d, length, &L.h) || (L.h.depth != 8 && L.h.depth != 16)) return false;
  if (!ImagePixelsFit(L.h.width, L.h.height, kImageMaxPixelsSmall)) return false;
  u64 n = u64(length);
  if (!ReadLayout(d, n, &L)) return false;
  u64 count = u64(L.h.width) * L.h.height;
  // Keeps the plane buffer's size within 31 bits, so the narrowing to u32 below loses nothing.
  if (count * L.used > 0x7FFFFFFF) return false;
  NByteArray planes = BytesSized(static_cast<u32>(count * L.used), false);
  NByteArray row = BytesSized(L.h.width * (L.h.depth / 8u), false);
  bool ok = BytesSize(&planes) == count * L.used && BytesSize(&row) == u64(L.h.width) * (L.h.depth / 8u);
  if (ok) {
    memset(BytesChars(&planes), 255, count * L.used);
    u16 compression = ImageLoadBe16(d + L.compression);
    ok = compression == 1 ? DecodeRle(d, n, L, BytesChars(&planes), BytesChars(&row))
                          : DecodeRaw(d, n, L, BytesChars(&planes));
  }
  if (ok) {
    // Released only once the planes are decoded, so a corrupt file leaves the caller's earlier
    // content in place.
    BytesRelease(out);
    *out = BytesSized(static_cast<u32>(count * 4), false);
    ok = BytesSize(out) == count * 4;
    if (ok) ToRgba(L, BytesData(&planes), BytesChars(out));
  }
  // Success and failure both pass through here, so the work buffers are released either way.
  BytesRelease(&planes);
  BytesRelease(&row);
  if (!ok) return false;
  *width = static_cast<i32>(L.h.width);
  *height = static_cast<i32>(L.h.height);
  return true;
}
