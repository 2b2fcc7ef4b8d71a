#pragma once
// The AV1 arithmetic symbol decoder (the standard's init_symbol, decode_symbol, read_bool, read_literal,
// NS(n), decode_signed_subexp_with_ref_bool and exit_symbol). It never fails: reads past the tile's
// bytes give zero bits; only the tile loop judges the end state.
//
// The standard shifts renormalisation bits into SymbolValue one read at a time. Here the tile's bits,
// inverted, wait in a 64-bit window below SymbolValue (NAv1BitReader), so renormalising is one shift
// and bytes are taken in only when fewer than 16 bits remain: the same values, read in bulk.
#include <stdint.h>

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1CdfUpdate.h"

// Starts the decoder on the reader's next sz bytes (the reader's bit position must be byte-aligned).
void Av1InitSymbol(NAv1BitReader* r, int64_t sz, uint8_t disableCdfUpdate);
// The end-of-tile check: true when SymbolMaxBits >= -14. The padding is not examined.
bool Av1ExitSymbol(const NAv1BitReader* r);
// The standard's SymbolValue and SymbolMaxBits for the current state.
uint32_t Av1SymbolValue(const NAv1BitReader* r);
int64_t Av1SymbolMaxBits(const NAv1BitReader* r);

// L(n): n bools, most significant first.
uint32_t Av1ReadLiteral(NAv1BitReader* r, int32_t n);
// NS(n): a value in 0..n-1 with the short codes first.
uint32_t Av1ReadNsSymbol(NAv1BitReader* r, uint32_t n);
// A value in [low, high) coded relative to the reference r.
int32_t Av1ReadSubexpWithRef(NAv1BitReader* reader, int32_t low, int32_t high, int32_t k, int32_t r);

// Tops the window up to at least 41 bits (called when fewer than 16 remain). Inline like every step of
// a symbol read, so that a caller's copy of the reader can stay in registers.
inline void Av1SymbolRefill(NAv1BitReader* r) {
  // The next tile bit goes just below the symCount bits already held (bit 47 - symCount).
  int32_t count = r->symCount;
  uint64_t window = r->symWindow;
  if (r->symEnd - r->symPos >= 8) {
    uint64_t next = 0;
    for (int32_t i = 0; i < 8; i++) next = (next << 8) | r->symPos[i];
    window |= ~next >> (16 + count);  // a partial last byte is taken again, whole, by the next refill
    int32_t bytes = (48 - count) >> 3;
    r->symPos += bytes;
    r->symLeft -= bytes;
    count += 8 * bytes;
  } else {
    while (count <= 40) {
      uint32_t byte = r->symPos < r->symEnd ? *r->symPos++ : 0;
      window |= static_cast<uint64_t>(byte ^ 0xFF) << (40 - count);
      r->symLeft--;
      count += 8;
    }
  }
  r->symWindow = window;
  r->symCount = count;
}

// The end of decode_symbol once the interval [cur, prev) of the window is chosen: SymbolValue loses
// cur, and range and window shift up together until the range has 16 bits again.
inline void Av1SymbolNarrow(NAv1BitReader* r, uint32_t cur, uint32_t prev) {
  uint32_t range = prev - cur;  // at least 4: each boundary lies 4 or more below the one before
  int32_t bits = __builtin_clz(range) - 16;
  r->SymbolRange = range << bits;
  r->symWindow = (r->symWindow - (static_cast<uint64_t>(cur) << 48)) << bits;
  r->symCount -= bits;
  if (r->symCount < 16) Av1SymbolRefill(r);
}

// One symbol 0..N-1 (N >= 2) from cdf; adapts cdf when adapt is set and the reader's DisableCdfUpdate is
// 0. Every cdf holds values in [0, 32768], non-decreasing (the defaults and Av1UpdateCdf keep them so).
inline int32_t Av1ReadSymbol(NAv1BitReader* r, uint16_t* cdf, int32_t N, bool adapt) {
  uint32_t value = static_cast<uint32_t>(r->symWindow >> 48);
  uint32_t r8 = r->SymbolRange >> 8;
  uint32_t prev = r->SymbolRange, cur = 0;
  int32_t symbol = 0;
  // A linear search that stops at the first boundary not above the value. Its exit branch is mostly
  // predictable (most coefficient levels are 0, most modes are the likely ones), and measured faster
  // than computing every boundary with selects, even for alphabets of 3 and 4.
  for (; symbol < N - 1; symbol++) {
    cur = ((r8 * ((32768u - cdf[symbol]) >> 6)) >> 1) + 4u * static_cast<uint32_t>(N - symbol - 1);
    if (value >= cur) break;
    prev = cur;
  }
  if (symbol == N - 1) cur = 0;
  Av1SymbolNarrow(r, cur, prev);
  if (adapt && !r->DisableCdfUpdate) Av1UpdateCdf(cdf, symbol, N);
  return symbol;
}

// The symbol's interval, bit 1 below cur and bit 0 above it, chosen by masks rather than a branch: the
// bit is what the data says, which a branch predictor cannot know.
inline void Av1SymbolNarrowBit(NAv1BitReader* r, uint32_t cur, int32_t bit) {
  uint32_t ones = 0u - static_cast<uint32_t>(bit);
  Av1SymbolNarrow(r, cur & ~ones, r->SymbolRange + ((cur - r->SymbolRange) & ones));
}

// read_bool: an even-odds symbol (the fixed cdf {16384, 32768}).
inline int32_t Av1ReadBool(NAv1BitReader* r) {
  uint32_t value = static_cast<uint32_t>(r->symWindow >> 48);
  uint32_t cur = ((r->SymbolRange >> 8) << 7) + 4;
  int32_t bit = value < cur;
  Av1SymbolNarrowBit(r, cur, bit);
  return bit;
}
