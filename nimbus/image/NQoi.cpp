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

NByteArray QoiEncode(const u8* pixels, u32 width, u32 height, u8 channels, u8 colorSpace) {
  if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4) || colorSpace > 1 ||
      width > 429496725u / height)
    return BytesEmpty();
  u64 count = u64(width) * height;
  NByteArray out = BytesSized(static_cast<u32>(count * 5 + 22), false);
  if (BytesSize(&out) != count * 5 + 22) return BytesEmpty();
  u8* o = BytesChars(&out);
  memcpy(o, "qoif", 4);
  ImageStoreBe32(o + 4, width);
  ImageStoreBe32(o + 8, height);
  o[12] = channels;
  o[13] = colorSpace;
  u64 pos = 14;
  // Pixels are compared as 32-bit words (R, G, B, A in memory order).
  u32 index[64];
  memset(index, 0, sizeof(index));
  Px prev = {0, 0, 0, 255};
  u32 prevWord;
  memcpy(&prevWord, &prev, 4);
  u32 run = 0;
  for (u64 i = 0; i < count; ++i) {
    const u8* s = pixels + i * channels;
    Px px = {s[0], s[1], s[2], channels == 4 ? s[3] : u8(255)};
    u32 word;
    memcpy(&word, &px, 4);
    if (word == prevWord) {
      ++run;
      if (run == 62 || i == count - 1) {
        o[pos++] = static_cast<u8>(kOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run) {
      o[pos++] = static_cast<u8>(kOpRun | (run - 1));
      run = 0;
    }
    u32 h = Hash(px);
    if (index[h] == word) {
      o[pos++] = static_cast<u8>(kOpIndex | h);
    } else {
      index[h] = word;
      if (px.a == prev.a) {
        i32 dr = px.r - prev.r, dg = px.g - prev.g, db = px.b - prev.b;
        i32 drg = dr - dg, dbg = db - dg;
        if (u32(dr + 2) <= 3 && u32(dg + 2) <= 3 && u32(db + 2) <= 3) {
          o[pos++] = static_cast<u8>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (u32(dg + 32) <= 63 && u32(drg + 8) <= 15 && u32(dbg + 8) <= 15) {
          o[pos] = static_cast<u8>(kOpLuma | (dg + 32));
          o[pos + 1] = static_cast<u8>((drg + 8) << 4 | (dbg + 8));
          pos += 2;
        } else {
          o[pos] = kOpRgb;
          o[pos + 1] = px.r;
          o[pos + 2] = px.g;
          o[pos + 3] = px.b;
          pos += 4;
        }
      } else {
        o[pos] = kOpRgba;
        memcpy(o + pos + 1, &px, 4);
        pos += 5;
      }
    }
    prev = px;
    prevWord = word;
  }
  memcpy(o + pos, kEndMarker, 8);
  pos += 8;
  BytesTruncate(&out, static_cast<u32>(pos));
  return out;
}
