#pragma once
// The bit reader of one OBU or one tile: plain header bits are read from it, and a tile's arithmetic
// symbol decoder keeps its state here as well. Positions are in bits; nothing is ever read at or past
// bitEnd (such reads give zero bits).
#include <stddef.h>
#include <stdint.h>

struct NAv1BitReader {
  const uint8_t* data;
  int64_t bitPos;
  int64_t bitEnd;
  uint8_t overrun;  // set by the header readers when a read goes past bitEnd
  uint32_t SymbolValue;
  uint32_t SymbolRange;
  int64_t SymbolMaxBits;
  uint8_t DisableCdfUpdate;
};

// Points the reader at size bytes; all symbol state is cleared.
void Av1BitReaderInit(NAv1BitReader* r, const uint8_t* data, size_t size);
