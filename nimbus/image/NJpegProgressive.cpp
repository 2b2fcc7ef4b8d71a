// The progressive Huffman decoder: every scan adds to whole-image coefficient buffers; the inverse DCT
// runs once at the end, a row of MCUs at a time just before that row is converted.
#include "NJpegProgressive.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "NClasses/NMemory.h"
#include "NJpegColor.h"
#include "NJpegFrame.h"

namespace {

// DecodeScan counts a scan before parsing it, so scan 513 fails the whole decode. Each scan may
// visit every block, and the cap bounds that work.
constexpr i32 kMaxScans = 512;

// Keeps the low 16 bits: 0x18000 becomes 0x8000, which is -32768.
inline i16 Wrap16(u32 v) { return static_cast<i16>(static_cast<u16>(v)); }

struct ScanComponent {
  i32 index;  // frame component
  u8 dc, ac;
};

// The band ss..se is in zigzag positions, and al is the bit position this scan writes. predictors
// is indexed by position in the scan, not by frame component, and like eobrun starts again from
// zero at each restart interval.
struct Scan {
  ScanComponent comps[4];
  i32 count;
  i32 ss, se, ah, al;
  i32 eobrun;
  i32 predictors[4];
};

struct ProgressiveState {
  JpegFrame frame;
  JpegQuantTables quant;
  // Each component's table as it stood at the component's first scan: a table redefined later serves
  // only components that first appear after it.
  i32 latched[4][64];
  // Set once and never cleared, so a component's later scans cannot change its latched table.
  u8 isLatched[4];
  JpegHuffSlots huff;
  u32 restartInterval;
  i32 scanCount;
};

bool HuffUsable(const JpegHuffSlots* h, bool dc, u32 i) {
  return dc ? h->dcPresent[i] && h->dc[i].valid : h->acPresent[i] && h->ac[i].valid;
}

// The payload is one count byte, two bytes for each component and three tail bytes, hence 2 * ns +
// 4: three components need 10. Every index stored here is range-checked, and the block decoders
// rely on that without checking again.
bool ReadScanHeader(const ProgressiveState* st, const JpegSegment* sos, Scan* scan) {
  memset(scan, 0, sizeof(*scan));
  u32 n = BytesSize(&sos->payload);
  if (n == 0) return false;
  const u8* p = BytesData(&sos->payload);
  const JpegFrame* f = &st->frame;
  u32 ns = p[0];
  if (ns == 0 || ns > u32(f->count) || n < 2 * ns + 4) return false;
  for (u32 i = 0; i < ns; ++i) {
    ScanComponent* sc = &scan->comps[i];
    sc->index = -1;
    for (i32 c = 0; c < f->count && sc->index < 0; ++c)
      if (f->components[c].id == p[1 + 2 * i]) sc->index = c;
    sc->dc = p[2 + 2 * i] >> 4;
    sc->ac = p[2 + 2 * i] & 15;
    if (sc->index < 0 || sc->dc > 3 || sc->ac > 3) return false;
  }
  scan->count = static_cast<i32>(ns);
  const u8* tail = p + 1 + 2 * ns;
  scan->ss = tail[0];
  scan->se = tail[1];
  scan->ah = tail[2] >> 4;
  scan->al = tail[2] & 15;
  if (scan->ss > 63 || scan->se > 63 || scan->ss > scan->se) return false;
  // A scan holds either the DC coefficient alone, for one or more components, or an AC band of a
  // single component.
  if ((scan->ss == 0 && scan->se != 0) || (scan->ss > 0 && ns > 1)) return false;
  if (scan->ah > 13 || scan->al > 13) return false;
  for (u32 i = 0; i < ns; ++i) {
    if (scan->ss == 0 && !HuffUsable(&st->huff, true, scan->comps[i].dc)) return false;
    if (scan->se > 0 && !HuffUsable(&st->huff, false, scan->comps[i].ac)) return false;
  }
  return true;
}

i16* BlockAt(const JpegComponent* c, u64 bx, u64 by) { return c->coefficients + (by * c->blocksPerRow + bx) * 64; }

// The first pass decodes a difference; a refinement pass reads one plain bit for each block and
// puts it at bit al. The OR also suits negative values in two's complement: -3 stored with al 1 is
// -6, and a set bit at al 0 makes it -5.
void DcStep(JpegBitReader* r, const ProgressiveState* st, const Scan* scan, i32 pos, i16* block, i32* predictor) {
  if (scan->ah == 0) {
    JpegDecodeDcFirst(r, &st->huff.dc[scan->comps[pos].dc], block, scan->al, predictor);
  } else if (JpegReadBit(r)) {
    block[0] = Wrap16(static_cast<u16>(block[0]) | (u32(1) << scan->al));
  }
}

// across matters only to a single-component scan, whose units are blocks in raster order.
// Otherwise the unit is an MCU, and each component gives its h by v blocks in turn.
void DecodeUnit(JpegBitReader* r, const ProgressiveState* st, Scan* scan, u64 unit, u64 across) {
  const JpegFrame* f = &st->frame;
  if (scan->count == 1) {
    const JpegComponent* c = &f->components[scan->comps[0].index];
    i16* block = BlockAt(c, unit % across, unit / across);
    if (scan->ss == 0) {
      DcStep(r, st, scan, 0, block, &scan->predictors[0]);
    } else {
      const JpegHuffTable* ac = &st->huff.ac[scan->comps[0].ac];
      if (scan->ah == 0) JpegDecodeAcFirst(r, ac, block, scan->ss, scan->se, scan->al, &scan->eobrun);
      else JpegDecodeAcRefine(r, ac, block, scan->ss, scan->se, scan->al, &scan->eobrun);
    }
    return;
  }
  u64 mx = unit % f->mcusAcross, my = unit / f->mcusAcross;
  for (i32 i = 0; i < scan->count; ++i) {
    const JpegComponent* c = &f->components[scan->comps[i].index];
    // With h = 2, MCU column 3 covers block columns 6 and 7.
    for (u32 by = 0; by < c->v; ++by)
      for (u32 bx = 0; bx < c->h; ++bx)
        DcStep(r, st, scan, i, BlockAt(c, mx * c->h + bx, my * c->v + by), &scan->predictors[i]);
  }
}

// Units of one scan: a single component's own blocks (its share of the image, not the padded grid), or
// the MCUs.
void UnitGrid(const NJpegFile* jpeg, const JpegFrame* f, const Scan* scan, u64* across, u64* total) {
  if (scan->count > 1) {
    *across = f->mcusAcross;
    *total = u64(f->mcusAcross) * f->mcusDown;
    return;
  }
  const JpegComponent* c = &f->components[scan->comps[0].index];
  // Sizes round up twice, to samples and then to blocks. A width of 33 with h = hmax = 2 gives 33
  // samples and 5 blocks, where a grid padded to 16-pixel MCUs would have 6.
  u64 w = (u64(jpeg->width) * c->h + f->hmax - 1) / f->hmax, h = (u64(jpeg->height) * c->v + f->vmax - 1) / f->vmax;
  *across = (w + 7) / 8;
  *total = *across * ((h + 7) / 8);
}

// A table not yet defined is passed over, and the component's next scan tries again. A component
// never latched gets the last defined table in CoefficientsToRgba.
void LatchQuantTables(ProgressiveState* st, const Scan* scan) {
  for (i32 i = 0; i < scan->count; ++i) {
    i32 c = scan->comps[i].index;
    u8 table = st->frame.components[c].quantIndex;
    if (st->isLatched[c] || !st->quant.defined[table]) continue;
    memcpy(st->latched[c], st->quant.values[table], sizeof(st->latched[c]));
    st->isLatched[c] = 1;
  }
}

// Returns false for a bad header, too many scans or bytes that cannot be unstuffed. Entropy data
// that ends early is no failure: the coefficients keep what earlier scans and units gave them.
bool DecodeScan(const NJpegFile* jpeg, ProgressiveState* st, const JpegSegment* sos) {
  if (++st->scanCount > kMaxScans) return false;
  Scan scan;
  if (!ReadScanHeader(st, sos, &scan)) return false;
  LatchQuantTables(st, &scan);
  if (BytesSize(&sos->scanBytes) == 0) return true;
  JpegScanBytes bytes;
  if (JpegUnstuffScan(BytesData(&sos->scanBytes), BytesSize(&sos->scanBytes), &bytes) == 0) return false;
  JpegBitReader r;
  JpegBitReaderInit(&r, &bytes.bytes);
  JpegBitReaderSetOrder(&r, 0);
  u64 across, total;
  UnitGrid(jpeg, &st->frame, &scan, &across, &total);
  // Without restarts one interval spans the scan. With a total of 10 and an interval of 4 the
  // units run 0..3, 4..7 and 8..9.
  u64 interval = st->restartInterval ? st->restartInterval : total;
  for (u64 first = 0, k = 0; first < total; first += interval, ++k) {
    u64 from, to;
    JpegScanInterval(&bytes, static_cast<i64>(k), &from, &to);
    // Each interval is sought by its own bounds, so damage in one does not shift where the next
    // begins.
    JpegBitReaderSeek(&r, from);
    JpegBitReaderSetEnd(&r, to);
    scan.eobrun = 0;
    memset(scan.predictors, 0, sizeof(scan.predictors));
    u64 last = first + interval < total ? first + interval : total;
    for (u64 unit = first; unit < last; ++unit) {
      // A pending end-of-band run still covers blocks that need no new symbol, so running out of
      // bits does not end the interval until the run is used up.
      if (JpegBitReaderExhausted(&r) && scan.eobrun == 0) break;
      DecodeUnit(&r, st, &scan, unit, across);
    }
  }
  JpegBitReaderRelease(&r);
  JpegScanBytesRelease(&bytes);
  return true;
}

// Segments must be taken in file order: a scan uses the Huffman tables and restart interval in
// force when it is reached, and later definitions replace them.
bool WalkSegments(const NJpegFile* jpeg, ProgressiveState* st) {
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    switch (s->marker) {
      case 0xDB:
        if (!JpegReadQuantSegment(s, &st->quant)) return false;
        break;
      case 0xC4:
        if (!JpegReadHuffSegment(s, &st->huff)) return false;
        break;
      case 0xDD:
        // Big-endian: bytes 1 and 64 give 320. Zero turns restarts off, and a payload under two
        // bytes leaves the previous interval.
        if (BytesSize(&s->payload) >= 2) st->restartInterval = u32(BytesData(&s->payload)[0]) << 8 | BytesData(&s->payload)[1];
        break;
      case 0xDA:
        if (!DecodeScan(jpeg, st, s)) return false;
        break;
      default: break;
    }
  }
  return st->scanCount > 0;
}

// The inverse DCT and the conversion one row of MCUs at a time, into planes that hold just that row.
bool CoefficientsToRgba(const NJpegFile* jpeg, ProgressiveState* st, NByteArray* out) {
  const u8* sampleLimit = JpegSampleLimitTable();
  if (!sampleLimit) return false;
  JpegFrame* f = &st->frame;
  // Checked for every component because an unlatched one falls back on this table below.
  for (i32 i = 0; i < f->count; ++i) {
    JpegComponent* c = &f->components[i];
    if (!st->quant.defined[c->quantIndex]) return false;
  }
  for (i32 i = 0; i < f->count; ++i)
    if (!JpegAllocBand(&f->components[i], 8u * f->components[i].v, false)) return false;
  JpegRgbaWriter w;
  if (!JpegFrameWriterInit(jpeg, f, &w)) return false;
  JpegIdctFn idct = JpegIdctSelect();
  for (u32 my = 0; my < f->mcusDown; ++my) {
    for (i32 i = 0; i < f->count; ++i) {
      JpegComponent* c = &f->components[i];
      const i32* q = st->isLatched[i] ? st->latched[i] : st->quant.values[c->quantIndex];
      for (u32 by = 0; by < c->v; ++by)
        for (u64 bx = 0; bx < c->blocksPerRow; ++bx)
          JpegDequantIdct(BlockAt(c, bx, u64(my) * c->v + by), q, c->plane + u64(by) * 8 * c->planeWidth + bx * 8,
                          c->planeWidth, sampleLimit, idct);
    }
    // The planes hold only this row of MCUs, so it must be converted before the next row
    // overwrites them.
    JpegWriterBand(&w, f, my, 8u * f->vmax);
  }
  JpegRgbaWriterFinish(&w, out);
  return true;
}

// The buffers must start at zero: scans leave untouched coefficients alone, and refinement tells
// new coefficients from known ones by testing for zero. A block takes 64 * 2 = 128 bytes, so 100
// by 50 blocks need 640000.
bool AllocCoefficients(JpegFrame* f) {
  for (i32 i = 0; i < f->count; ++i) {
    JpegComponent* c = &f->components[i];
    u64 size = u64(c->blocksPerRow) * c->blocksPerColumn * 128;
    if (size == 0 || size > kJpegMaxBuffer) return false;
    c->coefficients = static_cast<i16*>(MemCalloc(1, size));
    if (!c->coefficients) return false;
  }
  return true;
}

}  // namespace

// The symbol is the bit count of the difference. With 3 bits reading 010 the difference is 2 - 8 +
// 1 = -5; a predictor of 20 becomes 15, stored as 30 when al is 1. A bad symbol leaves block and
// predictor unchanged.
void JpegDecodeDcFirst(JpegBitReader* r, const JpegHuffTable* dc, i16* block, i32 al, i32* predictor) {
  i32 s = JpegHuffDecode(dc, r);
  if (s < 0 || s > 11) return;
  i32 diff = JpegExtend(static_cast<i32>(JpegReadBits(r, static_cast<u32>(s))), s);
  // Modulo 2^32: a long run of large differences must not overflow the predictor.
  *predictor = static_cast<i32>(static_cast<u32>(*predictor) + static_cast<u32>(diff));
  block[0] = Wrap16(static_cast<u32>(*predictor) << al);
}

namespace {

// JpegDecodeAcFirst past the point where a band could run out of bits: the position stays in a
// register, and each symbol comes with its magnitude bits from one table step.
void AcFirstFast(JpegBitReader* r, const JpegHuffTable* ac, i16* block, i32 ss, i32 se, i32 al, i32* eobrun) {
  JpegFastBits bits;
  JpegFastBitsLoad(&bits, r->data, r->cursor);
  for (i32 k = ss; k <= se;) {
    i32 rs, v;
    // This return skips the cursor store at the end, keeping the position the bit-by-bit decoder
    // left in the reader.
    if (!JpegHuffDecodeValue(ac, r, &bits, &rs, &v)) return;
    i32 run = rs >> 4;
    if (rs & 15) {
      k += run;
      if (k > se) {
        // Moving pos alone is enough, since buf and avail are not used again. The cursor then ends
        // where the checked loop in JpegDecodeAcFirst would leave it.
        bits.pos -= static_cast<u32>(rs & 15);  // a value past the band is not read
        break;
      }
      block[k++] = Wrap16(static_cast<u32>(v) << al);
    } else if (run < 15) {
      // The code just read may have left fewer than the up to 14 bits needed here. A run of 0 is
      // handled apart because a shift by 64 is undefined. Run 3 with extra bits 5 gives 7 + 5 = 12
      // further blocks, this one not counted.
      if (bits.avail < 31) JpegFastBitsLoad(&bits, r->data, bits.pos);
      u32 extra = run ? static_cast<u32>(bits.buf >> (64 - run)) : 0;
      JpegFastBitsSkip(&bits, static_cast<u32>(run));
      *eobrun = (1 << run) - 1 + static_cast<i32>(extra);
      break;
    } else {
      k += 16;
    }
  }
  r->cursor = bits.pos;
}

}  // namespace

// A positive eobrun means this block's band is all zero in this pass: it takes no bits and only
// lowers the count.
void JpegDecodeAcFirst(JpegBitReader* r, const JpegHuffTable* ac, i16* block, i32 ss, i32 se, i32 al, i32* eobrun) {
  if (*eobrun > 0) {
    --*eobrun;
    return;
  }
  // The fast loop does not check for the end of the data, so it needs 64 * 31 + 64 = 2048 bits in
  // hand. Blocks near the end of an interval take the checked loop below.
  if (JpegBitsLeft(r) >= kJpegFastBlockBits) {
    AcFirstFast(r, ac, block, ss, se, al, eobrun);
    return;
  }
  for (i32 k = ss; k <= se;) {
    i32 rs = JpegHuffDecode(ac, r);
    if (rs < 0) return;
    i32 run = rs >> 4, s = rs & 15;
    if (s) {
      k += run;
      if (k > se) return;
      i32 v = JpegExtend(static_cast<i32>(JpegReadBits(r, static_cast<u32>(s))), s);
      block[k++] = Wrap16(static_cast<u32>(v) << al);
    } else if (run < 15) {
      *eobrun = (1 << run) - 1 + static_cast<i32>(JpegReadBits(r, static_cast<u32>(run)));
      return;
    } else {
      // Run 15 with size 0 stands for sixteen zeros, and the band goes on.
      k += 16;
    }
  }
}

namespace {

// The bit must be read before the coefficient is tested, since it is in the stream even when no
// change follows. The step moves away from zero: with p1 = 2, 4 becomes 6 and -4 becomes -6.
void Correct(JpegBitReader* r, i16* coef, i16 p1, i16 m1) {
  if (JpegReadBit(r) && (*coef & p1) == 0) *coef = Wrap16(static_cast<u32>(*coef + (*coef >= 0 ? p1 : m1)));
}

// Bit k set where coefficient k is not zero. A correction never makes a coefficient zero (a step of at
// most 2^13 cannot wrap a 16-bit value to 0), so the mask stays true while a block is refined.
u64 NonzeroMask(const i16* block) {
  u64 mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    // Zero lanes compare to -1 and pack to 0xFF bytes, giving one mask bit per coefficient,
    // inverted below. With only coefficients 0 and 3 non-zero the byte mask is 0xFFF6 and the
    // result 9.
    __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    mask |= u64(static_cast<u16>(~_mm_movemask_epi8(zeros))) << i;
  }
#else
  for (int k = 0; k < 64; ++k) mask |= u64(block[k] != 0) << k;
#endif
  return mask;
}

// One correction bit for each coefficient in mask, in coefficient order.
void CorrectEach(JpegBitReader* r, i16* block, u64 mask, i16 p1, i16 m1) {
  for (; mask; mask &= mask - 1) Correct(r, &block[__builtin_ctzll(mask)], p1, m1);
}

}  // namespace

// The band's non-zero coefficients each take a correction bit; a run counts only the zero ones, and the
// zero that ends a run takes the new value.
void JpegDecodeAcRefine(JpegBitReader* r, const JpegHuffTable* ac, i16* block, i32 ss, i32 se, i32 al, i32* eobrun) {
  // The two possible new values, and also the correction steps: al = 2 gives 4 and -4.
  i16 p1 = Wrap16(u32(1) << al), m1 = Wrap16(~u32(0) << al);
  // se = 63 is handled apart because a shift by 64 is undefined. For ss = 1 and se = 5 the mask is
  // 63 without bit 0, so 62.
  u64 band = (se == 63 ? ~u64(0) : (u64(1) << (se + 1)) - 1) & (~u64(0) << ss);
  u64 nonzero = NonzeroMask(block) & band;
  // Unlike in a first pass, a block inside an end-of-band run still uses bits, one for each
  // non-zero coefficient of the band.
  if (*eobrun > 0) {
    --*eobrun;
    CorrectEach(r, block, nonzero, p1, m1);
    return;
  }
  for (i32 k = ss; k <= se;) {
    i32 rs = JpegHuffDecode(ac, r);
    if (rs < 0) return;
    i32 run = rs >> 4, s = rs & 15;
    bool hasValue = false, unlimited = false;
    i16 value = 0;
    if (s) {
      hasValue = true;
      // The size only says that a new coefficient follows; its one bit is the sign. It precedes
      // the correction bits of the coefficients passed over, so it must be read first.
      value = JpegReadBit(r) ? p1 : m1;
    } else if (run < 15) {
      *eobrun = (1 << run) - 1 + static_cast<i32>(JpegReadBits(r, static_cast<u32>(run)));
      unlimited = true;
    }
    u64 ahead = band & (~u64(0) << k);
    // Dropping the lowest set bit once for each zero in the run leaves the target lowest. In band
    // 1..5 with coefficient 2 non-zero and run 1, the zeros are 1, 3, 4 and 5; dropping 1 makes
    // stop 3, and coefficient 2 takes a correction on the way.
    u64 zeros = ahead & ~nonzero;
    if (!unlimited)
      for (i32 i = 0; i < run && zeros; ++i) zeros &= zeros - 1;
    if (unlimited || !zeros) {
      // The band ends before the run does; a pending value is dropped.
      CorrectEach(r, block, ahead & nonzero, p1, m1);
      return;
    }
    i32 stop = __builtin_ctzll(zeros);
    CorrectEach(r, block, ahead & nonzero & ((u64(1) << stop) - 1), p1, m1);
    // For run 15 with size 0 there is no value: fifteen zeros were dropped, stop is the sixteenth,
    // and it stays zero.
    if (hasValue) {
      block[stop] = value;
      nonzero |= u64(1) << stop;
    }
    k = stop + 1;
  }
}

bool JpegFileToRgbaProgressive(const NJpegFile* jpeg, NByteArray* out) {
  if (!jpeg || !out || jpeg->frameMarker != 0xC2) return false;
  if (jpeg->componentCount != 1 && jpeg->componentCount != 3) return false;
  // Zeroed memory is the starting state: no table latched, no scan counted, no restart interval.
  ProgressiveState* st = static_cast<ProgressiveState*>(MemCalloc(1, sizeof(ProgressiveState)));
  if (!st) return false;
  // Coefficient buffers must exist before the segments are walked, because scans write straight
  // into them.
  bool ok = JpegReadFrame(jpeg, &st->frame) && AllocCoefficients(&st->frame) && WalkSegments(jpeg, st) &&
            CoefficientsToRgba(jpeg, st, out);
  // Reached after a failure of any step too, so the frame and state are released on both outcomes.
  JpegFrameRelease(&st->frame);
  MemFree(st);
  return ok;
}
