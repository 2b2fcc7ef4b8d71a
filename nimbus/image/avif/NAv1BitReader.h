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
  // The symbol decoder (NAv1SymbolDecoder.h). symWindow holds SymbolValue in its top 16 bits and the
  // next symCount tile bits, inverted, below it; symLeft counts the tile bytes not yet taken into the
  // window (negative once zero bytes past the tile's end have been taken), so SymbolMaxBits is
  // 8 * symLeft + symCount.
  const uint8_t* symPos;
  const uint8_t* symEnd;
  uint64_t symWindow;
  int32_t symCount;
  int64_t symLeft;
  uint32_t SymbolRange;
  uint8_t DisableCdfUpdate;
};

// Points the reader at size bytes; all symbol state is cleared.
void Av1BitReaderInit(NAv1BitReader* r, const uint8_t* data, size_t size);

// Header bits (f(n), most significant first). A read past bitEnd gives 0 bits, sets overrun and leaves
// the position at the end; more than 32 bits is refused the same way; n <= 0 gives 0.
uint32_t Av1ReadBit(NAv1BitReader* r);
uint32_t Av1ReadBits(NAv1BitReader* r, int32_t n);
// uvlc(): 32 or more leading zeros give 2^32 - 1 without reading value bits.
uint32_t Av1ReadUvlc(NAv1BitReader* r);
// ns(n): a value in 0..n-1 with the short codes first; n <= 1 gives 0.
uint32_t Av1ReadNs(NAv1BitReader* r, uint32_t n);
// su(n): an n-bit two's-complement value (1 <= n <= 32).
int32_t Av1ReadSu(NAv1BitReader* r, int32_t n);
// read_delta_q(): delta_coded, then su(1 + 6); 0 when not coded.
int32_t Av1ReadDeltaQ(NAv1BitReader* r);
