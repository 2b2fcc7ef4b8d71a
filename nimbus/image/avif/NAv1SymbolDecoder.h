#pragma once
// The AV1 arithmetic symbol decoder (the standard's init_symbol, decode_symbol, read_bool, read_literal,
// NS(n), decode_signed_subexp_with_ref_bool and exit_symbol). It never fails: reads past the tile's
// bytes give zero bits and a degenerate range is forced to 1; only the tile loop judges the end state.
#include <stdint.h>

#include "image/avif/NAv1BitReader.h"

// Starts the decoder on the reader's next sz bytes (the reader's bit position must be byte-aligned).
void Av1InitSymbol(NAv1BitReader* r, int64_t sz, uint8_t disableCdfUpdate);
// The end-of-tile check: true when SymbolMaxBits >= -14. The padding is not examined.
bool Av1ExitSymbol(const NAv1BitReader* r);

// n raw bits, most significant first; bits beyond the end read as 0; n <= 0 gives 0.
uint32_t Av1ReadSymbolBits(NAv1BitReader* r, int32_t n);
// One symbol 0..N-1 from cdf (N cumulative values then a counter); adapts cdf when adapt is set and
// the reader's DisableCdfUpdate is 0.
int32_t Av1ReadSymbol(NAv1BitReader* r, uint16_t* cdf, int32_t N, bool adapt);
void Av1UpdateCdf(uint16_t* cdf, int32_t symbol, int32_t N);
int32_t Av1ReadBool(NAv1BitReader* r);
// L(n): n bools, most significant first.
uint32_t Av1ReadLiteral(NAv1BitReader* r, int32_t n);
// NS(n): a value in 0..n-1 with the short codes first.
uint32_t Av1ReadNsSymbol(NAv1BitReader* r, uint32_t n);
// A value in [low, high) coded relative to the reference r.
int32_t Av1ReadSubexpWithRef(NAv1BitReader* reader, int32_t low, int32_t high, int32_t k, int32_t r);
