// The sequential (baseline and extended) Huffman decoder: one interleaved scan over every component,
// samples into full-size planes, then the shared conversion to RGBA.
#include <string.h>

#include "NClasses/NMemory.h"
#include "NJpegColor.h"
#include "NJpegFrame.h"
#include "NJpegIdct.h"

namespace {

struct SequentialState {
  JpegFrame frame;
  JpegQuantTables quant;
  JpegHuffSlots huff;
  i16 quant16[4][64];  // the low 16 bits of each entry, as the dequantisation multiplies
  u32 restartInterval;
};

bool ReadTables(const NJpegFile* jpeg, SequentialState* st) {
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    if (s->marker == 0xDB && !JpegReadQuantSegment(s, &st->quant)) return false;
    if (s->marker == 0xC4 && !JpegReadHuffSegment(s, &st->huff)) return false;
  }
  const JpegSegment* dri = JpegFileFindSegment(jpeg, 0xDD);
  if (dri && BytesSize(&dri->payload) >= 2) {
    const u8* p = BytesData(&dri->payload);
    st->restartInterval = u32(p[0]) << 8 | p[1];
  }
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 64; ++k) st->quant16[t][k] = static_cast<i16>(static_cast<u16>(st->quant.values[t][k]));
  return true;
}

bool ReadScanHeader(const NJpegFile* jpeg, SequentialState* st) {
  const JpegSegment* sos = JpegFileFindSegment(jpeg, 0xDA);
  if (!sos || BytesSize(&sos->payload) == 0) return false;
  const u8* p = BytesData(&sos->payload);
  u32 ns = p[0];
  JpegFrame* f = &st->frame;
  if (ns != u32(f->count) || BytesSize(&sos->payload) < 2 * ns + 4) return false;
  for (u32 i = 0; i < ns; ++i) {
    u8 selector = p[1 + 2 * i], tables = p[2 + 2 * i];
    for (i32 c = 0; c < f->count; ++c) {
      if (f->components[c].id != selector) continue;
      f->components[c].dcIndex = tables >> 4;
      f->components[c].acIndex = tables & 15;
      break;
    }
  }
  for (i32 c = 0; c < f->count; ++c) {
    const JpegComponent* comp = &f->components[c];
    if (!st->quant.defined[comp->quantIndex] || comp->dcIndex > 3 || comp->acIndex > 3) return false;
    if (!st->huff.dcPresent[comp->dcIndex] || !st->huff.dc[comp->dcIndex].valid) return false;
    if (!st->huff.acPresent[comp->acIndex] || !st->huff.ac[comp->acIndex].valid) return false;
  }
  return true;
}

// A symbol and its magnitude bits from one look at the bit window when the lookahead knows the code.
inline bool DecodeWithBits(const JpegHuffTable* t, JpegBitReader* r, i32* symbol, i32* value) {
  if (JpegBitsLeft(r) >= 32) {
    u64 w = JpegBitWindow(r);
    u32 peek = static_cast<u32>(w >> 56), n = t->lookLength[peek];
    if (n) {
      i32 rs = t->lookSymbol[peek];
      u32 s = rs & 15;
      *symbol = rs;
      *value = s ? JpegExtend(static_cast<i32>((w << n) >> (64 - s)), static_cast<i32>(s)) : 0;
      r->cursor += n + s;
      return true;
    }
  }
  i32 rs = JpegHuffDecode(t, r);
  if (rs < 0) return false;
  *symbol = rs;
  i32 s = rs & 15;
  *value = JpegExtend(static_cast<i32>(JpegReadBits(r, static_cast<u32>(s))), s);
  return true;
}

// One block into natural-order dequantised coefficients; false ends the decode. *acSeen tells whether
// any AC coefficient was stored.
bool DecodeBlock(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, const i16* q, i32* predictor,
                 i16* block, bool* acSeen) {
  memset(block, 0, 64 * sizeof(i16));
  i32 category, diff;
  if (!DecodeWithBits(dc, r, &category, &diff) || category > 11) return false;
  // The predictor wraps modulo 2^32 like the stored 16-bit coefficient it feeds, never overflowing.
  *predictor = static_cast<i32>(static_cast<u32>(*predictor) + static_cast<u32>(diff));
  block[0] = static_cast<i16>(static_cast<u32>(static_cast<i16>(*predictor) * q[0]));
  for (i32 k = 1; k < 64;) {
    i32 rs, v;
    if (!DecodeWithBits(ac, r, &rs, &v)) return false;
    if (rs & 15) {
      k += rs >> 4;
      if (k > 63) break;
      block[kJpegZigzag[k]] = static_cast<i16>(static_cast<u32>(static_cast<i16>(v) * q[k]));
      *acSeen = true;
      ++k;
    } else if (rs < 0xF0) {
      break;
    } else {
      k += 16;
    }
  }
  return true;
}

// Where the blocks of one unit of the scan go. A scan of a single component is not interleaved: its
// units are single blocks in the component's own raster, whatever its sampling factors say, so a grey
// image written with 2x2 factors is read block by block rather than in 2x2 groups.
struct UnitLayout {
  u64 across, total;
  bool single;
};

UnitLayout Layout(const NJpegFile* jpeg, const JpegFrame* f) {
  if (f->count > 1) return {f->mcusAcross, u64(f->mcusAcross) * f->mcusDown, false};
  u64 across = (u64(jpeg->width) + 7) / 8, down = (u64(jpeg->height) + 7) / 8;
  return {across, across * down, true};
}

// False when a block fails; *written counts the unit's blocks decoded before it.
bool DecodeUnit(SequentialState* st, JpegBitReader* r, const UnitLayout* layout, u64 unit, const u8* sampleLimit,
                u32* written) {
  JpegFrame* f = &st->frame;
  u64 ux = unit % layout->across, uy = unit / layout->across;
  i16 block[64];
  for (i32 c = 0; c < f->count; ++c) {
    JpegComponent* comp = &f->components[c];
    const JpegHuffTable* dc = &st->huff.dc[comp->dcIndex];
    const JpegHuffTable* ac = &st->huff.ac[comp->acIndex];
    u32 rows = layout->single ? 1 : comp->v, cols = layout->single ? 1 : comp->h;
    for (u32 by = 0; by < rows; ++by)
      for (u32 bx = 0; bx < cols; ++bx) {
        bool acSeen = false;
        if (!DecodeBlock(r, dc, ac, st->quant16[comp->quantIndex], &comp->predictor, block, &acSeen)) return false;
        u64 row = (uy * rows + by) * 8, col = (ux * cols + bx) * 8;
        u8* out = comp->plane + row * comp->planeWidth + col;
        if (acSeen) {
          JpegIdct8x8(block, out, comp->planeWidth, sampleLimit);
        } else {
          // What the inverse DCT gives for a lone DC term: one flat value.
          u8 flat = sampleLimit[((i32(block[0]) * 4 + 16) >> 5) & 1023];
          for (int y = 0; y < 8; ++y) memset(out + u64(y) * comp->planeWidth, flat, 8);
        }
        ++*written;
      }
  }
  return true;
}

// Mid grey for every block a failed decode left undecoded: the unit `from` after its first `skip`
// blocks, and every later unit.
void FillUndecoded(JpegFrame* f, const UnitLayout* layout, u64 from, u32 skip) {
  for (u64 unit = from; unit < layout->total; ++unit, skip = 0) {
    u64 ux = unit % layout->across, uy = unit / layout->across;
    u32 index = 0;
    for (i32 c = 0; c < f->count; ++c) {
      JpegComponent* comp = &f->components[c];
      u32 rows = layout->single ? 1 : comp->v, cols = layout->single ? 1 : comp->h;
      for (u32 by = 0; by < rows; ++by)
        for (u32 bx = 0; bx < cols; ++bx, ++index) {
          if (index < skip) continue;
          u8* p = comp->plane + (uy * rows + by) * 8 * comp->planeWidth + (ux * cols + bx) * 8;
          for (int y = 0; y < 8; ++y) memset(p + u64(y) * comp->planeWidth, 128, 8);
        }
    }
  }
}

// Decodes units until the data ends or fails; the planes are mid grey where nothing was decoded. Each
// finished row of units is converted to RGBA at once, while its samples are still in the cache.
void DecodeScan(const NJpegFile* jpeg, SequentialState* st, const JpegScanBytes* scan, const u8* sampleLimit,
                JpegRgbaWriter* writer) {
  JpegFrame* f = &st->frame;
  JpegBitReader reader;
  JpegBitReaderInit(&reader, &scan->bytes);
  JpegBitReaderSetOrder(&reader, 0);
  UnitLayout layout = Layout(jpeg, f);
  u32 rowsPerUnit = layout.single ? 8 : 8 * f->vmax, converted = 0;
  u64 interval = st->restartInterval ? st->restartInterval : layout.total;
  bool ok = true;
  for (u64 first = 0, k = 0; ok && first < layout.total; first += interval, ++k) {
    u64 from, to;
    JpegScanInterval(scan, static_cast<i64>(k), &from, &to);
    JpegBitReaderSeek(&reader, from);
    JpegBitReaderSetEnd(&reader, to);
    for (i32 c = 0; c < f->count; ++c) f->components[c].predictor = 0;
    u64 last = first + interval < layout.total ? first + interval : layout.total;
    for (u64 unit = first; unit < last; ++unit) {
      u32 written = 0;
      ok = DecodeUnit(st, &reader, &layout, unit, sampleLimit, &written);
      if (!ok) {
        FillUndecoded(f, &layout, unit, written);
        break;
      }
      if ((unit + 1) % layout.across == 0) {
        u32 end = static_cast<u32>((unit + 1) / layout.across * rowsPerUnit);
        JpegRgbaWriterRows(writer, converted, end);
        converted = end;
      }
    }
  }
  JpegRgbaWriterRows(writer, converted, jpeg->height);
  JpegBitReaderRelease(&reader);
}

bool DecodeSequential(const NJpegFile* jpeg, SequentialState* st, NByteArray* out) {
  if (!ReadTables(jpeg, st) || !ReadScanHeader(jpeg, st)) return false;
  const u8* sampleLimit = JpegSampleLimitTable();
  if (!sampleLimit) return false;
  for (i32 c = 0; c < st->frame.count; ++c)
    if (!JpegAllocPlane(&st->frame.components[c], false)) return false;
  JpegScanBytes scan;
  if (JpegUnstuffScan(BytesData(&jpeg->scanData), BytesSize(&jpeg->scanData), &scan) == 0) return false;
  JpegRgbaWriter writer;
  bool ok = BytesSize(&scan.bytes) > 0 && JpegFrameWriterInit(jpeg, &st->frame, &writer);
  if (ok) {
    DecodeScan(jpeg, st, &scan, sampleLimit, &writer);
    JpegRgbaWriterFinish(&writer, out);
  }
  JpegScanBytesRelease(&scan);
  return ok;
}

}  // namespace

bool JpegFileToRgba(const NJpegFile* jpeg, NByteArray* out) {
  if (!jpeg || !out || !jpeg->base.loaded || jpeg->width == 0 || jpeg->height == 0) return false;
  if (u64(jpeg->width) * jpeg->height > kJpegMaxPixels || jpeg->precision != 8) return false;
  if (jpeg->frameMarker == 0xC2) return JpegFileToRgbaProgressive(jpeg, out);
  if (jpeg->frameMarker != 0xC0 && jpeg->frameMarker != 0xC1) return false;
  SequentialState* st = static_cast<SequentialState*>(MemCalloc(1, sizeof(SequentialState)));
  if (!st) return false;
  bool ok = JpegReadFrame(jpeg, &st->frame) && DecodeSequential(jpeg, st, out);
  JpegFrameRelease(&st->frame);
  MemFree(st);
  return ok;
}
