// The pixel side of NTiffFile: strip and tile decompression, the horizontal predictor and the conversion
// of the supported sample layouts to RGBA.
#include <string.h>

#include "NClasses/NInflate.h"
#include "NClasses/NZlibInflate.h"
#include "NImageLimits.h"
#include "NLzw.h"
#include "NPackBits.h"
#include "NTiffFile.h"

namespace {

constexpr u64 kTiffMaxBuffer = u64(1) << 30;
constexpr u64 kTiffMaxTileBytes = u64(1) << 28;
// Tiles may overhang the image at the right and bottom edges, so decoding them can take up to about four
// times the image buffer; anything beyond that (plus room for one small image in huge tiles) is refused
// rather than spending time on padding.
constexpr u64 kTiffTileSlack = u64(1) << 24;

struct Layout {
  u32 width, height, spp, bps, rawBps, photometric, compression, predictor;
  u64 rowBytes;
  bool associated;  // colour samples premultiplied by the alpha sample
};

u32 Value(const NTiffFile* t, u16 tag) {
  TiffEntry e;
  u32 v = 0;
  return TiffFindEntry(t->entries, t->entryCount, tag, &e) && TiffEntryValue(&e, t->bigEndian, &v) ? v : 0;
}

u8 ReverseBits(u8 b) {
  b = static_cast<u8>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<u8>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<u8>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool HasTag(const NTiffFile* t, u16 tag) {
  TiffEntry e;
  return TiffFindEntry(t->entries, t->entryCount, tag, &e);
}

// Old writers listed the tiles of a tiled image under StripOffsets; read as strips they draw a scrambled
// picture. So when a file gives tile dimensions but strip offsets, its pieces must be the strips that
// RowsPerStrip makes of the image: their count here, and what each one holds once decompressed when the
// strips are read (a tile compresses to a size of its own, so only the decoded size tells).
bool TileTagsOverStrips(const NTiffFile* t) { return !t->tiled && HasTag(t, 322) && HasTag(t, 323); }

u64 RowsPerStrip(const NTiffFile* t, const Layout& L) {
  u64 rows = Value(t, 278);
  return rows == 0 || rows > L.height ? L.height : rows;
}

bool StripsAddUp(const NTiffFile* t, const Layout& L) {
  if (!TileTagsOverStrips(t)) return true;
  u64 rows = RowsPerStrip(t, L);
  return u64(t->stripCount) == (L.height + rows - 1) / rows;
}

bool Supported(const NTiffFile* t, Layout* L) {
  L->width = TiffFileWidth(t);
  L->height = TiffFileHeight(t);
  if (L->width == 0 || L->height == 0 || L->width > 65535 || L->height > 65535) return false;
  if (!ImagePixelsFit(L->width, L->height, kImageMaxPixelsSmall)) return false;
  L->compression = TiffFileCompression(t);
  u32 c = L->compression;
  if (c != 0 && c != 1 && c != 5 && c != 8 && c != 32946 && c != 32773) return false;
  L->predictor = Value(t, 317);
  if (L->predictor == 0) L->predictor = 1;
  if (L->predictor != 1 && L->predictor != 2) return false;
  L->spp = TiffFileSamplesPerPixel(t);
  if (L->spp == 0) L->spp = 1;
  L->rawBps = TiffFileBitsPerSample(t);
  L->bps = L->rawBps ? L->rawBps : 1;
  L->photometric = TiffFilePhotometric(t);
  if (TiffFilePlanarConfig(t) > 1) return false;
  bool wide = L->rawBps == 8 || L->rawBps == 16;
  if (L->photometric <= 1) {
    if (L->spp <= 1 ? !(L->bps == 1 || L->bps == 8 || L->bps == 16) : !(L->spp == 2 && wide)) return false;
  } else if (L->photometric != 2 || (L->spp != 3 && L->spp != 4) || !wide) {
    return false;
  }
  if (L->predictor == 2 && !wide) return false;
  if (!t->stripsLoaded || t->stripCount < 1) return false;
  L->rowBytes = (u64(L->spp) * L->bps * L->width + 7) / 8;
  bool alpha = L->photometric <= 1 ? L->spp == 2 : L->spp == 4;
  L->associated = alpha && Value(t, 338) == 1;
  u64 total = L->rowBytes * L->height;
  return total >= 1 && total <= kTiffMaxBuffer && StripsAddUp(t, *L);
}

// The bytes the strips and tiles are read from: the file itself, or a copy with the bits of every byte
// reversed when FillOrder says the file stores the least significant bit first.
const u8* PieceSource(const NTiffFile* t, NByteArray* reversed) {
  if (Value(t, 266) != 2) return BytesData(&t->fileBytes);
  // A copy of its own: BytesCopy would share the file's bytes, and the reversal would write into them.
  *reversed = BytesFromData(BytesData(&t->fileBytes), BytesSize(&t->fileBytes));
  if (BytesSize(reversed) != BytesSize(&t->fileBytes)) return nullptr;
  u8* p = BytesChars(reversed);
  for (u64 i = 0, n = BytesSize(reversed); i < n; ++i) p[i] = ReverseBits(p[i]);
  return p;
}

// Decompresses piece i straight into dst when the method allows it, else through a temporary buffer.
// Gives the bytes written, or -1 when the piece cannot be decompressed.
i64 DecompressInto(const NTiffFile* t, const u8* file, i32 i, u32 compression, u8* dst, u64 expected) {
  const u8* src = file + t->strips[i].offset;
  u64 n = t->strips[i].length;
  if (n == 0 || expected == 0) return -1;
  if (compression <= 1) {
    u64 k = n < expected ? n : expected;
    memcpy(dst, src, k);
    return i64(k);
  }
  if (compression == 32773) {
    u64 written = 0;
    if (!PackBitsDecode(src, n, dst, expected, &written) || written == 0) return -1;
    return i64(written);
  }
  if (compression == 5) {
    i64 written = TiffLzwDecodeInto(src, static_cast<i32>(n), dst, expected);
    return written > 0 ? written : -1;
  }
  NByteArray out = TiffDecompress(src, static_cast<u32>(n), compression, i64(expected));
  u64 k = BytesSize(&out);
  if (k) memcpy(dst, BytesData(&out), k);
  BytesRelease(&out);
  return k ? i64(k) : -1;
}

// Piece i decompressed to exactly `need` bytes at dst: one byte more is asked for, so a piece that holds
// more than its share is caught rather than cut to fit.
bool DecompressExactly(const NTiffFile* t, const u8* file, i32 i, u32 compression, u8* dst, u64 need) {
  const TiffStripView& v = t->strips[i];
  if (compression <= 1) {
    if (v.length != need) return false;
    memcpy(dst, file + v.offset, need);
    return true;
  }
  NByteArray out = TiffDecompress(file + v.offset, v.length, compression, i64(need) + 1);
  bool ok = BytesSize(&out) == need;
  if (ok) memcpy(dst, BytesData(&out), need);
  BytesRelease(&out);
  return ok;
}

bool DecodeStrips(const NTiffFile* t, const u8* file, const Layout& L, u8* image, u64 total) {
  u64 filled = 0;
  bool exact = TileTagsOverStrips(t);
  u64 stripBytes = RowsPerStrip(t, L) * L.rowBytes;
  for (i32 i = 0; i < t->stripCount && filled < total; ++i) {
    if (exact) {
      u64 need = total - filled < stripBytes ? total - filled : stripBytes;
      if (!DecompressExactly(t, file, i, L.compression, image + filled, need)) return false;
      filled += need;
      continue;
    }
    i64 k = DecompressInto(t, file, i, L.compression, image + filled, total - filled);
    if (k < 0) return false;
    filled += u64(k);
  }
  memset(image + filled, 0, total - filled);  // a strip set that ends early leaves zero samples
  if (L.predictor == 2) TiffUndoPredictor(image, L.width, L.height, L.rowBytes, L.spp, L.bps, t->bigEndian);
  return true;
}

void CopyTileRows(const Layout& L, const u8* tile, u64 tileRow, u32 tw, u32 th, u32 x0, u32 y0, u8* image) {
  u32 cols = L.width - x0 < tw ? L.width - x0 : tw;
  u32 rows = L.height - y0 < th ? L.height - y0 : th;
  for (u32 r = 0; r < rows; ++r) {
    const u8* s = tile + r * tileRow;
    u8* d = image + (u64(y0) + r) * L.rowBytes;
    if (L.bps >= 8) {
      u64 px = u64(L.spp) * L.bps / 8;
      memcpy(d + x0 * px, s, cols * px);
      continue;
    }
    for (u32 x = 0; x < cols; ++x) {
      u32 dx = x0 + x;
      u8 bit = s[x >> 3] >> (7 - (x & 7)) & 1;
      d[dx >> 3] = static_cast<u8>((d[dx >> 3] & ~(0x80 >> (dx & 7))) | bit << (7 - (dx & 7)));
    }
  }
}

bool DecodeTiles(const NTiffFile* t, const u8* file, const Layout& L, u8* image, u64 total) {
  u32 tw = Value(t, 322), th = Value(t, 323);
  if (tw == 0 || th == 0 || tw > 65535 || th > 65535) return false;
  u64 across = (u64(L.width) + tw - 1) / tw, down = (u64(L.height) + th - 1) / th;
  if (across * down == 0 || across * down > u64(t->stripCount)) return false;
  u64 tileRow = (u64(L.bps) * tw * L.spp + 7) / 8, tileBytes = tileRow * th;
  if (tileBytes < 1 || tileBytes > kTiffMaxTileBytes) return false;
  if (across * down * tileBytes > 4 * total + kTiffTileSlack) return false;
  NByteArray buffer = BytesSized(static_cast<u32>(tileBytes), false);
  if (BytesSize(&buffer) != tileBytes) return false;
  u8* tile = BytesChars(&buffer);
  bool ok = true;
  for (u64 ty = 0; ok && ty < down; ++ty)
    for (u64 tx = 0; ok && tx < across; ++tx) {
      i64 k = DecompressInto(t, file, static_cast<i32>(ty * across + tx), L.compression, tile, tileBytes);
      ok = k > 0;
      if (!ok) break;
      if (u64(k) < tileBytes) memset(tile + k, 0, tileBytes - u64(k));
      if (L.predictor == 2) TiffUndoPredictor(tile, tw, th, tileRow, L.spp, L.bps, t->bigEndian);
      CopyTileRows(L, tile, tileRow, tw, th, static_cast<u32>(tx * tw), static_cast<u32>(ty * th), image);
    }
  BytesRelease(&buffer);
  return ok;
}

// The byte of a sample: itself at 8 bits, the high byte of a 16-bit sample.
inline u8 Sample(const u8* row, u64 index, u32 bps, u8 bigEndian) {
  return bps == 8 ? row[index] : row[index * 2 + (bigEndian ? 0 : 1)];
}

// 8-bit RGB, RGBA and grey, and 16-bit grey: one pass over the whole buffer, which has no row padding at
// these depths.
bool ConvertFast(const Layout& L, u8 bigEndian, const u8* s, u8* o) {
  u64 n = u64(L.width) * L.height;
  if (L.bps == 16 && L.photometric == 1 && L.spp == 1) {
    s += bigEndian ? 0 : 1;
    for (u64 i = 0; i < n; ++i, o += 4) o[0] = o[1] = o[2] = s[2 * i], o[3] = 255;
    return true;
  }
  if (L.bps != 8) return false;
  if (L.photometric == 2 && L.spp == 3) {
    for (u64 i = 0; i < n; ++i, s += 3, o += 4) o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
  } else if (L.photometric == 2 && L.spp == 4) {
    memcpy(o, s, n * 4);
  } else if (L.photometric == 1 && L.spp == 1) {
    for (u64 i = 0; i < n; ++i, o += 4) o[0] = o[1] = o[2] = s[i], o[3] = 255;
  } else {
    return false;
  }
  return true;
}

// A sample at its full depth (8 or 16 bits).
inline u32 FullSample(const u8* row, u64 index, u32 bps, u8 bigEndian) {
  return bps == 8 ? row[index] : TiffLoad16(row + 2 * index, bigEndian);
}

// A premultiplied sample c under alpha a (both of one depth) as an 8-bit straight value.
inline u8 Straight(u32 c, u32 a) {
  if (a == 0) return 0;
  u64 v = (u64(c) * 255 + a / 2) / a;
  return static_cast<u8>(v > 255 ? 255 : v);
}

// Associated alpha: colour (or grey) samples are divided by the alpha at full depth, so partly
// transparent pixels come out in straight alpha like every other decode.
void ConvertAssociated(const Layout& L, u8 bigEndian, const u8* image, u8* o) {
  u32 colours = L.photometric == 2 ? 3 : 1;
  u8 flip = L.photometric == 0 ? 255 : 0;
  for (u32 y = 0; y < L.height; ++y) {
    const u8* row = image + u64(y) * L.rowBytes;
    for (u32 x = 0; x < L.width; ++x, o += 4) {
      u64 s = u64(x) * L.spp;
      u32 a = FullSample(row, s + colours, L.bps, bigEndian);
      for (u32 k = 0; k < 3; ++k)
        o[k] = static_cast<u8>(Straight(FullSample(row, s + (colours == 3 ? k : 0), L.bps, bigEndian), a) ^ flip);
      o[3] = Sample(row, s + colours, L.bps, bigEndian);
    }
  }
}

void Convert(const Layout& L, u8 bigEndian, const u8* image, u8* o) {
  if (L.associated) return ConvertAssociated(L, bigEndian, image, o);
  if (ConvertFast(L, bigEndian, image, o)) return;
  for (u32 y = 0; y < L.height; ++y) {
    const u8* row = image + u64(y) * L.rowBytes;
    if (L.photometric == 2) {
      for (u32 x = 0; x < L.width; ++x, o += 4) {
        u64 s = u64(x) * L.spp;
        o[0] = Sample(row, s, L.bps, bigEndian);
        o[1] = Sample(row, s + 1, L.bps, bigEndian);
        o[2] = Sample(row, s + 2, L.bps, bigEndian);
        o[3] = L.spp == 4 ? Sample(row, s + 3, L.bps, bigEndian) : 255;
      }
      continue;
    }
    u8 flip = L.photometric == 0 ? 255 : 0;
    if (L.bps == 1) {
      for (u32 x = 0; x < L.width; ++x, o += 4) {
        u8 v = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
        o[0] = o[1] = o[2] = static_cast<u8>(v ^ flip);
        o[3] = 255;
      }
      continue;
    }
    for (u32 x = 0; x < L.width; ++x, o += 4) {
      u64 s = u64(x) * L.spp;
      o[0] = o[1] = o[2] = static_cast<u8>(Sample(row, s, L.bps, bigEndian) ^ flip);
      o[3] = L.spp == 2 ? Sample(row, s + 1, L.bps, bigEndian) : 255;
    }
  }
}

}  // namespace

void TiffFileToRgba(const NTiffFile* t, NByteArray* out) {
  BytesRelease(out);
  Layout L;
  if (!t->base.loaded || !Supported(t, &L)) return;
  u64 total = L.rowBytes * L.height;
  // Strips zero what they leave unfilled and tiles cover every whole byte of the image, so only 1-bit tiles,
  // which are merged bit by bit, need a cleared buffer.
  NByteArray image = BytesSized(static_cast<u32>(total), t->tiled && L.bps < 8);
  if (BytesSize(&image) != total) return;
  u8* buffer = BytesChars(&image);
  NByteArray reversed;
  BytesInit(&reversed);
  const u8* file = PieceSource(t, &reversed);
  bool ok = file && (t->tiled ? DecodeTiles(t, file, L, buffer, total) : DecodeStrips(t, file, L, buffer, total));
  BytesRelease(&reversed);
  u64 rgbaBytes = u64(L.width) * L.height * 4;
  if (ok) {
    *out = BytesSized(static_cast<u32>(rgbaBytes), false);
    if (BytesSize(out) == rgbaBytes) Convert(L, t->bigEndian, buffer, BytesChars(out));
  }
  BytesRelease(&image);
}

NByteArray TiffDecompress(const u8* d, u32 n, u32 compression, i64 expected) {
  if (!d || n == 0 || expected <= 0) return BytesEmpty();
  switch (compression) {
    case 0:
    case 1: return BytesFromData(d, u64(n) < u64(expected) ? n : static_cast<u32>(expected));
    case 5: return TiffLzwDecode(d, static_cast<i32>(n), expected);
    case 8:
    case 32946: {
      NByteArray out = ZlibInflate(d, static_cast<i32>(n), expected);
      if (BytesSize(&out) == 0) out = InflateRaw(d, static_cast<i32>(n), expected);
      return out;
    }
    case 32773: {
      if (u64(expected) > kTiffMaxBuffer) return BytesEmpty();
      NByteArray out = BytesSized(static_cast<u32>(expected), false);
      u64 written = 0;
      if (BytesSize(&out) != u64(expected) || !PackBitsDecode(d, n, BytesChars(&out), u64(expected), &written) ||
          written == 0) {
        BytesRelease(&out);
        return out;
      }
      BytesTruncate(&out, static_cast<u32>(written));
      return out;
    }
    default: return BytesEmpty();
  }
}

void TiffUndoPredictor(u8* buf, u32 width, u32 rows, u64 stride, u32 spp, u32 bps, u8 bigEndian) {
  if (!buf || spp == 0) return;
  u64 samples = u64(width) * spp;
  for (u32 y = 0; y < rows; ++y) {
    u8* row = buf + u64(y) * stride;
    if (bps == 8 && spp == 3) {
      u8 a = row[0], b = row[1], c = row[2];
      for (u64 i = 3; i < samples; i += 3) {
        row[i] = a = static_cast<u8>(row[i] + a);
        row[i + 1] = b = static_cast<u8>(row[i + 1] + b);
        row[i + 2] = c = static_cast<u8>(row[i + 2] + c);
      }
    } else if (bps == 8) {
      for (u64 i = spp; i < samples; ++i) row[i] = static_cast<u8>(row[i] + row[i - spp]);
    } else if (bps == 16) {
      for (u64 i = spp; i < samples; ++i) {
        u8* p = row + 2 * i;
        u16 v = static_cast<u16>(TiffLoad16(p, bigEndian) + TiffLoad16(p - 2 * u64(spp), bigEndian));
        p[bigEndian ? 0 : 1] = static_cast<u8>(v >> 8);
        p[bigEndian ? 1 : 0] = static_cast<u8>(v);
      }
    }
  }
}
