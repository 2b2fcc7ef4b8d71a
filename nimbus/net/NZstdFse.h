// FSE tables of the Zstandard decoder: reading a table description, spreading it into decoding cells, and
// the three sequence tables (literal length, offset, match length), whose cells also carry the code's
// baseline and extra-bit count so the sequence loop needs one lookup per code.
#pragma once
#include "NZstdBitReader.h"

constexpr int kZstdFseMaxLog = 15;

// A normalised distribution as a table description gives it.
struct ZstdFseDistribution {
  i16 counts[256];
  i32 symbols;      // 1 to 256
  i32 accuracyLog;
};

// One decoding cell: the symbol, the bits to read when leaving the state and the base of the next state.
struct ZstdFseCell {
  u16 nextBase;
  u8 bits;
  u8 symbol;
};

// A sequence cell. step leads from this cell to the base of the next state (the decoder keeps a pointer to
// the current cell, so it needs no table base); extra is the code's extra-bit count, or kZstdBadCode for a
// symbol beyond the code's alphabet (a description may name one; decoding it fails).
struct ZstdSeqCell {
  i16 step;
  u8 bits;
  u8 extra;
  u32 base;
};
constexpr u8 kZstdBadCode = 0xFF;

// Largest accuracy log of a sequence table.
constexpr int kZstdSeqMaxLog = 9;

struct ZstdFseTable {
  ZstdSeqCell cells[1 << kZstdSeqMaxLog];
  i32 accuracyLog;  // 0 for a one-symbol table
  u8 valid;
};

enum ZstdSeqKind { kZstdLiteralLengths, kZstdOffsets, kZstdMatchLengths };

// Reads a description with at most maxLog as its accuracy log, then moves to the next byte boundary.
bool ZstdReadFseTable(ZstdByteReader* r, int maxLog, ZstdFseDistribution* d);
// Spreads a distribution into 2^accuracyLog cells; false for an unusable distribution.
bool ZstdBuildFseTable(const ZstdFseDistribution* d, ZstdFseCell* cells);
// Reads one sequence table in the given mode (0 predefined, 1 RLE, 2 compressed, 3 repeat).
bool ZstdReadSequenceTable(ZstdByteReader* r, ZstdSeqKind kind, int mode, ZstdFseTable* t);
