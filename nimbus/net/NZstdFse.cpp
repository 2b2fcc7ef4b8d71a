#include "NZstdFse.h"

#include <string.h>

#include "NZstdTables.h"

namespace {

inline int HighBit(u32 v) { return 31 - __builtin_clz(v); }

// The cell for one symbol of a sequence code.
ZstdSeqCell SeqCell(ZstdSeqKind kind, u32 symbol, i16 step, u8 bits) {
  ZstdSeqCell c = {step, bits, kZstdBadCode, 0};
  switch (kind) {
    case kZstdLiteralLengths:
      if (symbol < kZstdLiteralLengthCodes) {
        c.extra = kZstdLiteralLengthExtra[symbol];
        c.base = kZstdLiteralLengthBase[symbol];
      }
      break;
    case kZstdMatchLengths:
      if (symbol < kZstdMatchLengthCodes) {
        c.extra = kZstdMatchLengthExtra[symbol];
        c.base = kZstdMatchLengthBase[symbol];
      }
      break;
    case kZstdOffsets:
      if (symbol < kZstdOffsetCodes) {
        c.extra = static_cast<u8>(symbol);
        c.base = 1u << symbol;
      }
      break;
  }
  return c;
}

// The first pass of a table build: places each symbol in its cells, the symbols of probability below one
// at the top, and gives each symbol's first state in next. Symbols go to symbols[cell * stride]. False for
// an unusable distribution.
inline bool Spread(const ZstdFseDistribution* d, u8* symbols, u32 stride, u16* next) {
  int log = d->accuracyLog;
  if (log < 1 || log > kZstdFseMaxLog || d->symbols < 1 || d->symbols > 256) return false;
  u32 size = 1u << log;
  u32 mask = size - 1;
  u32 high = size - 1;
  for (int s = 0; s < d->symbols; ++s) {
    if (d->counts[s] == -1) {
      symbols[high-- * stride] = static_cast<u8>(s);
      next[s] = 1;
    } else {
      next[s] = static_cast<u16>(d->counts[s]);
    }
  }
  u32 step = (size >> 1) + (size >> 3) + 3;
  u32 pos = 0;
  if (high == size - 1) {
    // No cell is taken at the top, so every step lands on a free cell.
    for (int s = 0; s < d->symbols; ++s) {
      for (int i = 0; i < d->counts[s]; ++i) {
        symbols[pos * stride] = static_cast<u8>(s);
        pos = (pos + step) & mask;
      }
    }
  } else {
    for (int s = 0; s < d->symbols; ++s) {
      for (int i = 0; i < d->counts[s]; ++i) {
        symbols[pos * stride] = static_cast<u8>(s);
        do pos = (pos + step) & mask;
        while (pos > high);
      }
    }
  }
  return pos == 0;
}

// Builds a sequence table in one pass over the spread symbols: each cell is its symbol's code with the
// state fields of the cell's place.
bool BuildSeqTable(ZstdSeqKind kind, const ZstdFseDistribution* d, ZstdFseTable* t) {
  u8 symbols[1 << kZstdSeqMaxLog];
  u16 next[256];
  if (d->accuracyLog > kZstdSeqMaxLog || !Spread(d, symbols, 1, next)) return false;
  // Each symbol's code once, then only the state fields per cell.
  ZstdSeqCell symbolCells[256];
  for (int sym = 0; sym < d->symbols; ++sym) symbolCells[sym] = SeqCell(kind, static_cast<u32>(sym), 0, 0);
  u32 log = static_cast<u32>(d->accuracyLog);
  u32 size = 1u << log;
  for (u32 i = 0; i < size; ++i) {
    u32 sym = symbols[i];
    u32 state = next[sym]++;
    u32 bits = log - static_cast<u32>(HighBit(state));
    ZstdSeqCell c = symbolCells[sym];
    c.step = static_cast<i16>((state << bits) - size - i);
    c.bits = static_cast<u8>(bits);
    t->cells[i] = c;
  }
  t->accuracyLog = d->accuracyLog;
  t->valid = 1;
  return true;
}

bool Predefined(ZstdSeqKind kind, ZstdFseTable* t) {
  ZstdFseDistribution d;
  const i16* counts;
  switch (kind) {
    case kZstdLiteralLengths:
      counts = kZstdLiteralLengthDefault;
      d.symbols = 36;
      d.accuracyLog = kZstdLiteralLengthDefaultLog;
      break;
    case kZstdMatchLengths:
      counts = kZstdMatchLengthDefault;
      d.symbols = 53;
      d.accuracyLog = kZstdMatchLengthDefaultLog;
      break;
    default:
      counts = kZstdOffsetDefault;
      d.symbols = 29;
      d.accuracyLog = kZstdOffsetDefaultLog;
      break;
  }
  memcpy(d.counts, counts, sizeof(i16) * d.symbols);
  return BuildSeqTable(kind, &d, t);
}

int MaxLog(ZstdSeqKind kind) {
  return kind == kZstdOffsets ? kZstdOffsetMaxLog : kind == kZstdLiteralLengths ? kZstdLiteralLengthMaxLog
                                                                                  : kZstdMatchLengthMaxLog;
}

}  // namespace

bool ZstdReadFseTable(ZstdByteReader* r, int maxLog, ZstdFseDistribution* d) {
  int log = static_cast<int>(ZstdReadBits(r, 4)) + 5;
  if (r->overrun || log > maxLog) return false;
  d->accuracyLog = log;
  i32 remaining = (1 << log) + 1;
  i32 threshold = 1 << log;
  int bits = log + 1;
  int symbol = 0;
  while (remaining > 1) {
    if (symbol > 255) return false;
    // A value takes bits - 1 bits when it is small enough, else bits; the short form's upper range is
    // folded onto values that cannot occur.
    i32 max = (2 * threshold - 1) - remaining;
    i32 count = static_cast<i32>(ZstdReadBits(r, bits - 1));
    if (count >= max) {
      count |= static_cast<i32>(ZstdReadBits(r, 1)) << (bits - 1);
      if (count >= threshold) count -= max;
    }
    if (r->overrun) return false;
    count--;  // -1: probability below one, which still takes a cell
    remaining -= count < 0 ? -count : count;
    d->counts[symbol++] = static_cast<i16>(count);
    if (count == 0) {
      // Runs of further zero probabilities: two-bit counts, continued while a count is 3.
      for (;;) {
        u32 repeat = static_cast<u32>(ZstdReadBits(r, 2));
        if (r->overrun) return false;
        for (u32 i = 0; i < repeat; ++i) {
          if (symbol > 255) return false;
          d->counts[symbol++] = 0;
        }
        if (repeat != 3) break;
      }
    }
    while (remaining < threshold && threshold > 1) {
      bits--;
      threshold >>= 1;
    }
  }
  if (remaining != 1) return false;
  d->symbols = symbol;
  ZstdAlignToByte(r);
  return !r->overrun && r->available >= 0;
}

bool ZstdBuildFseTable(const ZstdFseDistribution* d, ZstdFseCell* cells) {
  u16 next[256];
  if (!Spread(d, &cells[0].symbol, sizeof(ZstdFseCell), next)) return false;
  int log = d->accuracyLog;
  u32 size = 1u << log;
  for (u32 u = 0; u < size; ++u) {
    u32 s = cells[u].symbol;
    u32 state = next[s]++;
    int bits = log - HighBit(state);
    cells[u].bits = static_cast<u8>(bits);
    cells[u].nextBase = static_cast<u16>((state << bits) - size);
  }
  return true;
}

bool ZstdReadSequenceTable(ZstdByteReader* r, ZstdSeqKind kind, int mode, ZstdFseTable* t) {
  switch (mode) {
    case 0:
      return Predefined(kind, t);
    case 1: {
      const u8* p = ZstdTakeBytes(r, 1);
      if (!p) return false;
      t->cells[0] = SeqCell(kind, *p, 0, 0);
      t->accuracyLog = 0;
      t->valid = 1;
      return true;
    }
    case 2: {
      ZstdFseDistribution d;
      return ZstdReadFseTable(r, MaxLog(kind), &d) && BuildSeqTable(kind, &d, t);
    }
    default:
      return t->valid != 0;
  }
}
