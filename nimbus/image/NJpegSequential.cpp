// The sequential (baseline and extended) Huffman decoder: every scan in file order, each with the
// components it names, samples into full-size planes, then the shared conversion to RGBA. A first scan
// that holds every component is converted row by row as it is decoded.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  JpegIdctFn idct;
};

u32 RestartInterval(const JpegSegment* dri) {
  const u8* p = BytesData(&dri->payload);
  return BytesSize(&dri->payload) >= 2 ? u32(p[0]) << 8 | p[1] : 0;
}

void LatchQuant16(SequentialState* st) {
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 64; ++k) st->quant16[t][k] = static_cast<i16>(static_cast<u16>(st->quant.values[t][k]));
}

// The tables of the whole file: every quantisation table as last defined, and the Huffman tables and
// restart interval that a scan falls back on when nothing before it defines them. A file of several scans
// takes its tables scan by scan instead (DecodeSeveralScans).
bool ReadTables(const NJpegFile* jpeg, SequentialState* st) {
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    if (s->marker == 0xDB && !JpegReadQuantSegment(s, &st->quant)) return false;
    if (s->marker == 0xC4 && !JpegReadHuffSegment(s, &st->huff)) return false;
  }
  const JpegSegment* dri = JpegFileFindSegment(jpeg, 0xDD);
  if (dri) st->restartInterval = RestartInterval(dri);
  LatchQuant16(st);
  return true;
}

// One scan: the frame components it names in its own order, and its units. A scan of a single component
// is not interleaved: its units are single blocks in the component's own raster, whatever its sampling
// factors say, so a grey image written with 2x2 factors is read block by block rather than in 2x2 groups.
struct SeqScan {
  i32 comps[4];
  i32 count;
  bool single;
  bool banded;  // the planes hold one row of units, converted as soon as it is decoded
  u64 across, total;
  u32 rowsPerUnit;  // plane rows of the first component per row of units
};

bool ReadScanHeader(const NJpegFile* jpeg, SequentialState* st, const JpegSegment* sos, SeqScan* scan) {
  memset(scan, 0, sizeof(*scan));
  u32 n = BytesSize(&sos->payload);
  const u8* p = BytesData(&sos->payload);
  JpegFrame* f = &st->frame;
  u32 ns = n ? p[0] : 0;
  if (ns == 0 || ns > u32(f->count) || n < 2 * ns + 4) return false;
  for (u32 i = 0; i < ns; ++i) {
    i32 index = -1;
    for (i32 c = 0; c < f->count && index < 0; ++c)
      if (f->components[c].id == p[1 + 2 * i]) index = c;
    // A component named twice would leave another one never written.
    for (u32 j = 0; j < i; ++j)
      if (scan->comps[j] == index) index = -1;
    if (index < 0) return false;
    JpegComponent* comp = &f->components[index];
    comp->dcIndex = p[2 + 2 * i] >> 4;
    comp->acIndex = p[2 + 2 * i] & 15;
    if (!st->quant.defined[comp->quantIndex] || comp->dcIndex > 3 || comp->acIndex > 3) return false;
    if (!st->huff.dcPresent[comp->dcIndex] || !st->huff.dc[comp->dcIndex].valid) return false;
    if (!st->huff.acPresent[comp->acIndex] || !st->huff.ac[comp->acIndex].valid) return false;
    scan->comps[i] = index;
  }
  scan->count = static_cast<i32>(ns);
  scan->single = ns == 1;
  if (scan->single) {
    const JpegComponent* c = &f->components[scan->comps[0]];
    u64 w = (u64(jpeg->width) * c->h + f->hmax - 1) / f->hmax, h = (u64(jpeg->height) * c->v + f->vmax - 1) / f->vmax;
    scan->across = (w + 7) / 8;
    scan->total = scan->across * ((h + 7) / 8);
    scan->rowsPerUnit = 8;
  } else {
    scan->across = f->mcusAcross;
    scan->total = u64(f->mcusAcross) * f->mcusDown;
    scan->rowsPerUnit = 8 * f->vmax;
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

// 64 zero coefficients by plain vector stores: a string store's start-up would cost more than the
// block's decoding.
inline void ClearBlock(i16* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), zero);
#else
  memset(block, 0, 64 * sizeof(i16));
#endif
}

// DecodeBlock for a reader with at least kJpegFastBlockBits left: the position stays in a register.
bool DecodeBlockFast(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, const i16* q, i32* predictor,
                     i16* block, bool* acSeen) {
  ClearBlock(block);
  JpegFastBits bits;
  JpegFastBitsLoad(&bits, r->data, r->cursor);
  i32 category, diff;
  if (!JpegHuffDecodeValue(dc, r, &bits, &category, &diff) || category > 11) return false;
  *predictor = static_cast<i32>(static_cast<u32>(*predictor) + static_cast<u32>(diff));
  block[0] = static_cast<i16>(static_cast<u32>(static_cast<i16>(*predictor) * q[0]));
  for (i32 k = 1; k < 64;) {
    i32 rs, v;
    if (!JpegHuffDecodeValue(ac, r, &bits, &rs, &v)) return false;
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
  r->cursor = bits.pos;
  return true;
}

// One block into natural-order dequantised coefficients; false ends the decode. *acSeen tells whether
// any AC coefficient was stored.
bool DecodeBlock(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, const i16* q, i32* predictor,
                 i16* block, bool* acSeen) {
  ClearBlock(block);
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

// False when a block fails; *written counts the unit's blocks decoded before it.
bool DecodeUnit(SequentialState* st, JpegBitReader* r, const SeqScan* scan, u64 unit, const u8* sampleLimit,
                u32* written) {
  JpegFrame* f = &st->frame;
  u64 ux = unit % scan->across, uy = unit / scan->across;
  i16 block[64];
  for (i32 i = 0; i < scan->count; ++i) {
    JpegComponent* comp = &f->components[scan->comps[i]];
    const JpegHuffTable* dc = &st->huff.dc[comp->dcIndex];
    const JpegHuffTable* ac = &st->huff.ac[comp->acIndex];
    u32 rows = scan->single ? 1 : comp->v, cols = scan->single ? 1 : comp->h;
    for (u32 by = 0; by < rows; ++by)
      for (u32 bx = 0; bx < cols; ++bx) {
        bool acSeen = false;
        const i16* q = st->quant16[comp->quantIndex];
        bool decoded = JpegBitsLeft(r) >= kJpegFastBlockBits ? DecodeBlockFast(r, dc, ac, q, &comp->predictor, block, &acSeen)
                                                         : DecodeBlock(r, dc, ac, q, &comp->predictor, block, &acSeen);
        if (!decoded) return false;
        u64 row = ((scan->banded ? 0 : uy * rows) + by) * 8, col = (ux * cols + bx) * 8;
        u8* out = comp->plane + row * comp->planeWidth + col;
        if (acSeen) {
          st->idct(block, out, comp->planeWidth, sampleLimit);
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
// blocks, and every later unit up to `to`.
void FillUndecoded(JpegFrame* f, const SeqScan* scan, u64 from, u64 to, u32 skip) {
  for (u64 unit = from; unit < to; ++unit, skip = 0) {
    u64 ux = unit % scan->across, uy = scan->banded ? 0 : unit / scan->across;
    u32 index = 0;
    for (i32 i = 0; i < scan->count; ++i) {
      JpegComponent* comp = &f->components[scan->comps[i]];
      u32 rows = scan->single ? 1 : comp->v, cols = scan->single ? 1 : comp->h;
      for (u32 by = 0; by < rows; ++by)
        for (u32 bx = 0; bx < cols; ++bx, ++index) {
          if (index < skip) continue;
          u8* p = comp->plane + (uy * rows + by) * 8 * comp->planeWidth + (ux * cols + bx) * 8;
          for (int y = 0; y < 8; ++y) memset(p + u64(y) * comp->planeWidth, 128, 8);
        }
    }
  }
}

// After a failure at `unit`: the rest of the picture mid grey, converted band by band when banded.
void FinishAfterFailure(JpegFrame* f, const SeqScan* scan, u64 unit, u32 skip, JpegRgbaWriter* writer) {
  if (!scan->banded) {
    FillUndecoded(f, scan, unit, scan->total, skip);
    return;
  }
  u64 row = unit / scan->across, rows = scan->total / scan->across;
  FillUndecoded(f, scan, unit, (row + 1) * scan->across, skip);
  JpegWriterBand(writer, f, static_cast<u32>(row), scan->rowsPerUnit);
  if (++row >= rows) return;
  FillUndecoded(f, scan, 0, scan->across, 0);
  for (; row < rows; ++row) JpegWriterBand(writer, f, static_cast<u32>(row), scan->rowsPerUnit);
}

// Decodes units until the data ends or fails; the scan's blocks are mid grey where nothing was decoded.
// Banded, each finished row of units is converted to RGBA at once, while its samples are in the cache.
void DecodeScan(SequentialState* st, const SeqScan* scan, const JpegScanBytes* bytes, const u8* sampleLimit,
                JpegRgbaWriter* writer) {
  JpegFrame* f = &st->frame;
  JpegBitReader reader;
  JpegBitReaderInit(&reader, &bytes->bytes);
  JpegBitReaderSetOrder(&reader, 0);
  u64 interval = st->restartInterval ? st->restartInterval : scan->total;
  bool ok = true;
  for (u64 first = 0, k = 0; ok && first < scan->total; first += interval, ++k) {
    u64 from, to;
    JpegScanInterval(bytes, static_cast<i64>(k), &from, &to);
    JpegBitReaderSeek(&reader, from);
    JpegBitReaderSetEnd(&reader, to);
    for (i32 c = 0; c < f->count; ++c) f->components[c].predictor = 0;
    u64 last = first + interval < scan->total ? first + interval : scan->total;
    for (u64 unit = first; unit < last; ++unit) {
      u32 written = 0;
      ok = DecodeUnit(st, &reader, scan, unit, sampleLimit, &written);
      if (!ok) {
        FinishAfterFailure(f, scan, unit, written, writer);
        break;
      }
      if (scan->banded && (unit + 1) % scan->across == 0)
        JpegWriterBand(writer, f, static_cast<u32>(unit / scan->across), scan->rowsPerUnit);
    }
  }
  JpegBitReaderRelease(&reader);
}

// Unstuffs and decodes one scan into the planes; false when its bytes cannot be held.
bool UnstuffAndDecode(const NJpegFile* jpeg, SequentialState* st, const SeqScan* scan, const NByteArray* raw,
                      const u8* sampleLimit) {
  JpegScanBytes bytes;
  if (JpegUnstuffScan(BytesData(raw), BytesSize(raw), &bytes) == 0) return false;
  DecodeScan(st, scan, &bytes, sampleLimit, nullptr);
  JpegScanBytesRelease(&bytes);
  return true;
}

// The first scan holds every component: decoded and converted together, one row of units at a time in
// planes that hold just that row; later scans have nothing left to add.
bool DecodeInterleaved(const NJpegFile* jpeg, SequentialState* st, SeqScan* scan, const u8* sampleLimit,
                       NByteArray* out) {
  scan->banded = true;
  for (i32 c = 0; c < st->frame.count; ++c) {
    JpegComponent* comp = &st->frame.components[c];
    if (!JpegAllocBand(comp, scan->single ? 8 : 8u * comp->v, false)) return false;
  }
  JpegScanBytes bytes;
  if (JpegUnstuffScan(BytesData(&jpeg->scanData), BytesSize(&jpeg->scanData), &bytes) == 0) return false;
  JpegRgbaWriter writer;
  bool ok = BytesSize(&bytes.bytes) > 0 && JpegFrameWriterInit(jpeg, &st->frame, &writer);
  if (ok) {
    DecodeScan(st, scan, &bytes, sampleLimit, &writer);
    JpegRgbaWriterFinish(&writer, out);
  }
  JpegScanBytesRelease(&bytes);
  return ok;
}

// Scans that each hold some of the components: every scan in file order, with the quantisation and
// Huffman tables and restart interval last defined before it (a table redefined between scans serves only
// the components of later scans), into planes that start mid grey; then the conversion. A scan whose data
// is damaged leaves its blocks grey from there on and the later scans still decode; a component whose scan
// never comes (a file cut short between scans) stays grey, as the reference library shows it.
bool DecodeSeveralScans(const NJpegFile* jpeg, SequentialState* st, const u8* sampleLimit, NByteArray* out) {
  for (i32 c = 0; c < st->frame.count; ++c)
    if (!JpegAllocPlane(&st->frame.components[c], true)) return false;
  st->restartInterval = 0;
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    if (s->marker == 0xDB && !JpegReadQuantSegment(s, &st->quant)) return false;
    if (s->marker == 0xC4 && !JpegReadHuffSegment(s, &st->huff)) return false;
    if (s->marker == 0xDD) st->restartInterval = RestartInterval(s);
    if (s->marker != 0xDA) continue;
    SeqScan scan;
    LatchQuant16(st);
    if (!ReadScanHeader(jpeg, st, s, &scan)) return false;
    if (BytesSize(&s->scanBytes) > 0 && !UnstuffAndDecode(jpeg, st, &scan, &s->scanBytes, sampleLimit))
      return false;
  }
  return JpegFrameToRgba(jpeg, &st->frame, out);
}

bool DecodeSequential(const NJpegFile* jpeg, SequentialState* st, NByteArray* out) {
  const JpegSegment* sos = JpegFileFindSegment(jpeg, 0xDA);
  SeqScan first;
  if (!sos || !ReadTables(jpeg, st) || !ReadScanHeader(jpeg, st, sos, &first)) return false;
  const u8* sampleLimit = JpegSampleLimitTable();
  if (!sampleLimit) return false;
  st->idct = JpegIdctSelect();
  if (first.count == st->frame.count) return DecodeInterleaved(jpeg, st, &first, sampleLimit, out);
  return DecodeSeveralScans(jpeg, st, sampleLimit, out);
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
