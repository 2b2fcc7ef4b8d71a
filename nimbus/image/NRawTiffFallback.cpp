// A minimal reader for uncompressed colour-filter-array and linear raw images in a TIFF container, for
// camera raw files the TIFF codec cannot decode: the first IFD's basic tags, 8- or 16-bit samples (the
// high byte kept), and a 3 x 3 weighted demosaic.
#include <string.h>

#include "NImageBytes.h"
#include "NImageDecode.h"
#include "NImageLimits.h"

namespace {

// The defaults apply when a tag is absent. Width, height and stripOffset start at 0, which
// Acceptable refuses, so those three tags are required in practice.
struct RawInfo {
  bool little;
  u32 width = 0, height = 0, bits = 8, compression = 1, photometric = 0, samples = 1, stripOffset = 0;
  u8 cfa[4] = {0, 1, 1, 2};  // (even, even), (even, odd), (odd, even), (odd, odd): 0 red, 1 green, 2 blue
};

u16 Load16(const RawInfo& r, const u8* p) { return r.little ? ImageLoadLe16(p) : ImageLoadBe16(p); }
u32 Load32(const RawInfo& r, const u8* p) { return r.little ? ImageLoadLe32(p) : ImageLoadBe32(p); }

bool ReadIfd(const u8* d, u32 n, RawInfo* r) {
  // The byte order has to be known before the first Load16 or Load32; anything but "II" is read as
  // big-endian.
  r->little = d[0] == 'I' && d[1] == 'I';
  u32 ifd = Load32(*r, d + 4);
  if (ifd < 8 || u64(ifd) + 2 > n) return false;
  u32 count = Load16(*r, d + ifd);
  // This covers the whole entry table, so the loop can read each 12-byte entry without further
  // checks.
  if (count < 1 || count > 512 || u64(ifd) + 2 + 12 * u64(count) > n) return false;
  for (u32 i = 0; i < count; ++i) {
    const u8* e = d + ifd + 2 + 12 * i;
    u16 tag = Load16(*r, e), type = Load16(*r, e + 2);
    u32 num = Load32(*r, e + 4);
    // A single 16-bit value (type 3) occupies the first two bytes of the four-byte field. Read as
    // 32 bits in a big-endian file, 8 would come out as 0x00080000.
    u32 value = type == 3 && num == 1 ? Load16(*r, e + 8) : Load32(*r, e + 8);
    switch (tag) {
      case 256: r->width = value; break;
      case 257: r->height = value; break;
      case 258: r->bits = num == 1 ? value : 8; break;
      case 259: r->compression = value; break;
      case 262: r->photometric = value; break;
      // With several strips the field points to a list of offsets, and its first entry is taken. A
      // list outside the file gives 0, which is refused later.
      case 273: r->stripOffset = num == 1 ? value : u64(value) + 4 <= n ? Load32(*r, d + value) : 0; break;
      case 277: r->samples = value; break;
      case 33422:
        // Four bytes fit in the entry itself; a pattern of another size leaves the default in
        // place.
        if (num == 4) memcpy(r->cfa, e + 8, 4);
        break;
      default: break;
    }
  }
  return true;
}

bool Acceptable(const RawInfo& r, u32 n) {
  bool cfa = r.photometric == 32803, linear = r.photometric == 34892;
  if (r.compression != 1 || (!cfa && !linear) || r.width < 2 || r.height < 2) return false;
  if (!ImagePixelsFit(r.width, r.height, kImageMaxPixels)) return false;
  if (r.bits != 8 && r.bits != 16) return false;
  if (cfa ? r.samples != 1 : !(r.samples == 1 || (r.samples >= 3 && r.samples <= 8))) return false;
  // Checking the full sample block here is what lets SampleAt index without bounds tests.
  u64 bytes = u64(r.width) * r.height * r.samples * (r.bits / 8);
  return r.stripOffset != 0 && u64(r.stripOffset) + bytes <= n;
}

// Sample k of pixel (x, y): its byte, or the high byte of a 16-bit sample.
inline u8 SampleAt(const RawInfo& r, const u8* base, u64 x, u64 y, u32 k) {
  u64 index = (y * r.width + x) * r.samples + k;
  if (r.bits == 8) return base[index];
  // The high byte comes second in little-endian data: 0x1234 is stored as 34 12, and 0x12 is
  // returned.
  return base[index * 2 + (r.little ? 1 : 0)];
}

}  // namespace

bool DecodeRawTiffFallback(const u8* data, i32 length, i32* width, i32* height, NByteArray* out) {
  if (!data || length < 16 || !width || !height || !out) return false;
  RawInfo r;
  u32 n = static_cast<u32>(length);
  if (!ReadIfd(data, n, &r) || !Acceptable(r, n)) return false;
  u64 pixels = u64(r.width) * r.height;
  // The caller's buffer is released only once the file is accepted, so a refusal leaves it as it
  // was.
  BytesRelease(out);
  *out = BytesSized(static_cast<u32>(pixels * 4), false);
  if (BytesSize(out) != pixels * 4) return false;
  u8* o = BytesChars(out);
  const u8* base = data + r.stripOffset;
  static const u32 kWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (u64 y = 0; y < r.height; ++y)
    for (u64 x = 0; x < r.width; ++x, o += 4) {
      o[3] = 255;
      if (r.photometric == 34892 && r.samples >= 3) {
        for (u32 k = 0; k < 3; ++k) o[k] = SampleAt(r, base, x, y, k);
        continue;
      }
      // Each channel is the weighted mean of its own samples in the 3 x 3 block. At an inner red
      // pixel of the default pattern, red has weight 4, the four side greens 8 together and the
      // four corner blues 4.
      u32 sum[3] = {0, 0, 0}, weight[3] = {0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          i64 ny = i64(y) + dy, nx = i64(x) + dx;
          // Positions are clamped before the pattern lookup, so the colour belongs to the sample
          // really read. At x = 0, column 0 also stands in for column -1.
          ny = ny < 0 ? 0 : ny >= i64(r.height) ? i64(r.height) - 1 : ny;
          nx = nx < 0 ? 0 : nx >= i64(r.width) ? i64(r.width) - 1 : nx;
          u8 colour = r.cfa[(ny % 2) * 2 + (nx % 2)];
          if (colour > 2) continue;
          u32 w = kWeights[dy + 1][dx + 1];
          sum[colour] += SampleAt(r, base, u64(nx), u64(ny), 0) * w;
          weight[colour] += w;
        }
      // A colour absent from the pattern has no weight and becomes 0 instead of dividing by zero.
      for (int k = 0; k < 3; ++k) o[k] = weight[k] ? static_cast<u8>(sum[k] / weight[k]) : 0;
    }
  *width = static_cast<i32>(r.width);
  *height = static_cast<i32>(r.height);
  return true;
}
