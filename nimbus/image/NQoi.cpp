#include "NQoi.h"

#include <string.h>

#include "NImageBytes.h"
#include "NImageLimits.h"

namespace {

const u8 kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

enum : u8 { kOpIndex = 0x00, kOpDiff = 0x40, kOpLuma = 0x80, kOpRun = 0xC0, kOpRgb = 0xFE, kOpRgba = 0xFF };

struct Px {
  u8 r, g, b, a;
};

inline u32 Hash(Px p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) & 63; }

}  // namespace

bool IsQoi(const u8* data, i32 len) { return data && len >= 14 && memcmp(data, "qoif", 4) == 0; }

NByteArray QoiDecode(const u8* data, i32 len, QoiHeader* header) {
  if (!data || len < 22 || memcmp(data, "qoif", 4) != 0 || memcmp(data + len - 8, kEndMarker, 8) != 0) return BytesEmpty();
  u32 w = ImageLoadBe32(data + 4), h = ImageLoadBe32(data + 8);
  u8 channels = data[12], space = data[13];
  if (w == 0 || h == 0 || (channels != 3 && channels != 4) || space > 1 || w > 0x1FFFFFFFu / h) return BytesEmpty();
  u64 pixels = u64(w) * h;
  if (pixels > u64(len) * 62 - 1364) return BytesEmpty();
  // The picture limit applies before the allocation.
  if (!ImagePixelsFit(w, h, kImageMaxPixels)) return BytesEmpty();
  NByteArray out = BytesZeroed(static_cast<u32>(pixels * 4));
  if (BytesSize(&out) != pixels * 4) return BytesEmpty();
  u8* o = BytesChars(&out);
  Px index[64];
  memset(index, 0, sizeof(index));
  Px px = {0, 0, 0, 255};
  u64 pos = 14, end = u64(len) - 8, n = 0;
  while (n < pixels) {
    if (pos >= end) {
      BytesRelease(&out);
      return out;
    }
    u8 op = data[pos++];
    if (op == kOpRgb || op == kOpRgba) {
      u64 need = op == kOpRgb ? 3 : 4;
      if (end - pos < need) {
        BytesRelease(&out);
        return out;
      }
      px.r = data[pos];
      px.g = data[pos + 1];
      px.b = data[pos + 2];
      if (op == kOpRgba) px.a = data[pos + 3];
      pos += need;
    } else if ((op & 0xC0) == kOpIndex) {
      px = index[op];
    } else if ((op & 0xC0) == kOpDiff) {
      px.r = static_cast<u8>(px.r + ((op >> 4) & 3) - 2);
      px.g = static_cast<u8>(px.g + ((op >> 2) & 3) - 2);
      px.b = static_cast<u8>(px.b + (op & 3) - 2);
    } else if ((op & 0xC0) == kOpLuma) {
      if (pos >= end) {
        BytesRelease(&out);
        return out;
      }
      u8 b2 = data[pos++];
      i32 dg = (op & 0x3F) - 32;
      px.r = static_cast<u8>(px.r + dg - 8 + (b2 >> 4));
      px.g = static_cast<u8>(px.g + dg);
      px.b = static_cast<u8>(px.b + dg - 8 + (b2 & 15));
    } else {
      u64 run = (op & 0x3F) + 1u;
      if (run > pixels - n) run = pixels - n;
      for (u64 k = 0; k < run; ++k) memcpy(o + (n + k) * 4, &px, 4);
      n += run;
      continue;  // a run does not write the index
    }
    index[Hash(px)] = px;
    memcpy(o + n * 4, &px, 4);
    ++n;
  }
  header->width = w;
  header->height = h;
  header->channels = channels;
  header->colorSpace = space;
  return out;
}

namespace {

// A pixel as the word R | G << 8 | B << 16 | A << 24; three-channel pixels get an opaque alpha.
template <int C>
inline u32 LoadPixel(const u8* s) {
  if (C == 4) return ImageLoadLe32(s);
  return u32(s[0]) | u32(s[1]) << 8 | u32(s[2]) << 16 | 0xFF000000u;
}

// The index slot (r * 3 + g * 5 + b * 7 + a * 11) % 64 from the packed word with one multiply: the four
// bytes are spread 16 bits apart so that the weighted sum lands in bits 48..63 with no carry from below.
inline u32 HashWord(u32 w) {
  u64 spread = (w & 0x00FF00FFull) | (u64(w & 0xFF00FF00u) << 24);
  return static_cast<u32>((spread * 0x000300070005000Bull) >> 48) & 63;
}

inline u8* PutRuns(u8* o, u64 run) {
  for (; run >= 62; run -= 62) *o++ = static_cast<u8>(kOpRun | 61);
  if (run) *o++ = static_cast<u8>(kOpRun | (run - 1));
  return o;
}

// Writes the operations for count pixels of C channels from o on and returns the end. Differences are
// plain differences of the 8-bit values (no wrap-around), so 255 -> 0 is not a DIFF.
template <int C>
u8* EncodeOps(const u8* pixels, u64 count, u8* o) {
  u32 index[64];
  memset(index, 0, sizeof(index));
  u32 prev = 0xFF000000u;
  const u8* s = pixels;
  const u8* end = pixels + count * C;
  while (s < end) {
    u32 px = LoadPixel<C>(s);
    if (px == prev) {
      // A run: scan ahead for the whole stretch of equal pixels, then write it in pieces of up to 62.
      const u8* r = s + C;
      while (r < end && LoadPixel<C>(r) == prev) r += C;
      o = PutRuns(o, u64(r - s) / C);
      s = r;
      continue;
    }
    s += C;
    u32 h = HashWord(px);
    if (index[h] == px) {
      *o++ = static_cast<u8>(kOpIndex | h);
      prev = px;
      continue;
    }
    index[h] = px;
    if (C == 3 || (px ^ prev) < 0x01000000u) {
      i32 dr = i32(px & 255) - i32(prev & 255), dg = i32(px >> 8 & 255) - i32(prev >> 8 & 255),
          db = i32(px >> 16 & 255) - i32(prev >> 16 & 255);
      i32 drg = dr - dg, dbg = db - dg;
      if (u32(dr + 2) <= 3 && u32(dg + 2) <= 3 && u32(db + 2) <= 3) {
        *o++ = static_cast<u8>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
      } else if (u32(dg + 32) <= 63 && u32(drg + 8) <= 15 && u32(dbg + 8) <= 15) {
        o[0] = static_cast<u8>(kOpLuma | (dg + 32));
        o[1] = static_cast<u8>((drg + 8) << 4 | (dbg + 8));
        o += 2;
      } else {
        // The op and R, G, B in one word store.
        ImageStoreLe32(o, kOpRgb | px << 8);
        o += 4;
      }
    } else {
      *o = kOpRgba;
      ImageStoreLe32(o + 1, px);
      o += 5;
    }
    prev = px;
  }
  return o;
}

}  // namespace

NByteArray QoiEncode(const u8* pixels, u32 width, u32 height, u8 channels, u8 colorSpace) {
  if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4) || colorSpace > 1 ||
      width > 429496725u / height)
    return BytesEmpty();
  u64 count = u64(width) * height;
  // The worst case is a five-byte operation per pixel; the end is cut to what was written.
  NByteArray out = BytesSized(static_cast<u32>(count * 5 + 22), false);
  if (BytesSize(&out) != count * 5 + 22) return BytesEmpty();
  u8* o = BytesChars(&out);
  memcpy(o, "qoif", 4);
  ImageStoreBe32(o + 4, width);
  ImageStoreBe32(o + 8, height);
  o[12] = channels;
  o[13] = colorSpace;
  u8* e = channels == 4 ? EncodeOps<4>(pixels, count, o + 14) : EncodeOps<3>(pixels, count, o + 14);
  memcpy(e, kEndMarker, 8);
  e += 8;
  BytesTruncate(&out, static_cast<u32>(e - o));
  return out;
}
