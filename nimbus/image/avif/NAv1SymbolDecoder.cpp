/*
 * Decodes arithmetic-coded symbols from a tile's bits and builds bools, literals and bounded
 * integers on top of them. Av1InitSymbol has to run first, since it fills SymbolValue, SymbolRange
 * and SymbolMaxBits, the state that Av1ReadSymbol narrows and renormalises. The other value
 * readers take their bits through Av1ReadSymbol, so one read of the wrong size changes the meaning
 * of what follows.
 */
#include "image/avif/NAv1SymbolDecoder.h"

namespace {

int32_t FloorLog2(uint32_t x) { return x ? 31 - __builtin_clz(x) : 0; }

}  // namespace

uint32_t Av1ReadSymbolBits(NAv1BitReader* r, int32_t n) {
  uint64_t x = 0;
  while (n > 0) {
    if (r->bitPos < 0) {  // before the data: a zero bit
      x <<= 1;
      r->bitPos++;
      n--;
      continue;
    }
    if (r->bitPos >= r->bitEnd) {  // past the end: zero bits
      x <<= n;
      r->bitPos += n;
      break;
    }
    // As many bits as the current byte, the request and the data's end allow, at once.
    int64_t inByte = 8 - (r->bitPos & 7);
    int64_t take = n < inByte ? n : inByte;
    if (take > r->bitEnd - r->bitPos) take = r->bitEnd - r->bitPos;
    uint32_t bits = (r->data[r->bitPos >> 3] >> (inByte - take)) & ((1u << take) - 1);
    x = (x << take) | bits;
    r->bitPos += take;
    n -= static_cast<int32_t>(take);
  }
  return static_cast<uint32_t>(x);
}

void Av1InitSymbol(NAv1BitReader* r, int64_t sz, uint8_t disableCdfUpdate) {
  int32_t numBits = sz * 8 < 15 ? static_cast<int32_t>(sz * 8) : 15;
  if (numBits < 0) numBits = 0;
  uint32_t buf = Av1ReadSymbolBits(r, numBits);
  // SymbolValue holds the data inverted. A one-byte tile gives 8 bits, padded with 7 zeros, and a
  // SymbolMaxBits of -7.
  uint32_t paddedBuf = buf << (15 - numBits);
  r->SymbolValue = ((1u << 15) - 1) ^ paddedBuf;
  r->SymbolRange = 1u << 15;
  r->SymbolMaxBits = 8 * sz - 15;
  r->DisableCdfUpdate = disableCdfUpdate;
}

bool Av1ExitSymbol(const NAv1BitReader* r) { return r->SymbolMaxBits >= -14; }

// cdf[N] counts updates up to 32 and slows adaptation at 16 and again at 32. For {16384, 32768, 0}
// and symbol 0 the rate is 4, so cdf[0] grows by 16384 >> 4 to 17408.
void Av1UpdateCdf(uint16_t* cdf, int32_t symbol, int32_t N) {
  int32_t log2N = FloorLog2(static_cast<uint32_t>(N));
  int32_t rate = 3 + (cdf[N] > 15) + (cdf[N] > 31) + (log2N < 2 ? log2N : 2);
  for (int32_t i = 0; i < N - 1; i++) {
    if (i >= symbol) {
      cdf[i] = static_cast<uint16_t>(cdf[i] + ((32768 - cdf[i]) >> rate));
    } else {
      cdf[i] = static_cast<uint16_t>(cdf[i] - (cdf[i] >> rate));
    }
  }
  if (cdf[N] < 32) cdf[N]++;
}

int32_t Av1ReadSymbol(NAv1BitReader* r, uint16_t* cdf, int32_t N, bool adapt) {
  // Intervals are computed in 64 bits: a corrupt cdf (values above 32768) must not wrap.
  int64_t cur = r->SymbolRange;
  int64_t prev;
  int32_t symbol = -1;
  do {
    symbol++;
    prev = cur;
    if (symbol == N - 1) {
      cur = 0;
      break;
    }
    int64_t scaled = (32768 - static_cast<int64_t>(cdf[symbol])) >> 6;
    if (scaled < 0) scaled = 0;
    // With range 32768 and an even two-symbol cdf this is (128 * 256 >> 1) + 4 = 16388; a value
    // below it means symbol 1.
    cur = (((r->SymbolRange >> 8) * scaled) >> 1) + 4 * static_cast<int64_t>(N - symbol - 1);
  } while (r->SymbolValue < cur);
  int64_t range = prev - cur;
  if (range <= 0) range = 1;
  r->SymbolRange = static_cast<uint32_t>(range);
  r->SymbolValue = static_cast<uint32_t>(r->SymbolValue - cur);
  int32_t bits = 15 - FloorLog2(r->SymbolRange);
  if (bits < 0) bits = 0;
  r->SymbolRange <<= bits;
  int64_t avail = r->SymbolMaxBits > 0 ? r->SymbolMaxBits : 0;
  int32_t numBits = bits < avail ? bits : static_cast<int32_t>(avail);
  uint32_t newData = Av1ReadSymbolBits(r, numBits);
  uint32_t paddedData = newData << (bits - numBits);
  // The shift fills the low bits with ones and the XOR puts the new data there inverted: value 5,
  // 2 bits and data 01 give 23 ^ 1 = 22.
  r->SymbolValue = paddedData ^ (((r->SymbolValue + 1) << bits) - 1);
  r->SymbolMaxBits -= bits;
  if (adapt && !r->DisableCdfUpdate) Av1UpdateCdf(cdf, symbol, N);
  return symbol;
}

int32_t Av1ReadBool(NAv1BitReader* r) {
  uint16_t cdf[3] = {1u << 14, 1u << 15, 0};
  return Av1ReadSymbol(r, cdf, 2, false);
}

uint32_t Av1ReadLiteral(NAv1BitReader* r, int32_t n) {
  uint32_t x = 0;
  for (int32_t i = 0; i < n; i++) x = 2 * x + static_cast<uint32_t>(Av1ReadBool(r));
  return x;
}

uint32_t Av1ReadNsSymbol(NAv1BitReader* r, uint32_t n) {
  if (n <= 1) return 0;
  int32_t w = FloorLog2(n) + 1;
  // For n = 5, w and m are both 3: the 2-bit values 0 to 2 stand alone, and 3 takes another bit to
  // give 3 or 4.
  uint32_t m = (1u << w) - n;
  uint32_t v = Av1ReadLiteral(r, w - 1);
  if (v < m) return v;
  uint32_t extraBit = Av1ReadLiteral(r, 1);
  return (v << 1) - m + extraBit;
}

namespace {

// For k = 1 and numSyms = 20 the ranges are 0..1, 2..3 and 4..7, then NS(12) covers 8..19.
int32_t DecodeSubexpBool(NAv1BitReader* r, int32_t numSyms, int32_t k) {
  int32_t i = 0;
  int32_t mk = 0;
  for (;;) {
    int32_t b2 = i ? k + i - 1 : k;
    // Past 24 bits the value can no longer be below any int32 numSyms the callers pass.
    if (b2 > 24) return mk;
    int32_t a = 1 << b2;
    if (static_cast<int64_t>(mk) + 3 * static_cast<int64_t>(a) >= numSyms) {
      return mk + static_cast<int32_t>(Av1ReadNsSymbol(r, static_cast<uint32_t>(numSyms - mk)));
    }
    if (!Av1ReadLiteral(r, 1)) return mk + static_cast<int32_t>(Av1ReadLiteral(r, b2));
    i++;
    mk += a;
  }
}

// Unfolds v around r, nearest first: for r = 5, v = 0, 1, 2, 3 gives 5, 4, 6, 3, and v above 10
// stands for itself.
int32_t InverseRecenter(int32_t r, int32_t v) {
  if (v > 2 * r) return v;
  if (v & 1) return r - ((v + 1) >> 1);
  return r + (v >> 1);
}

}  // namespace

int32_t Av1ReadSubexpWithRef(NAv1BitReader* reader, int32_t low, int32_t high, int32_t k, int32_t r) {
  int32_t mx = high - low;
  if (mx <= 1) return low;
  r -= low;
  if (r < 0) r = 0;
  if (r > mx - 1) r = mx - 1;
  int32_t v = DecodeSubexpBool(reader, mx, k);
  int32_t x;
  if ((r << 1) <= mx) {
    x = InverseRecenter(r, v);
  } else {
    // In the upper half the axis is mirrored: mx = 10, r = 8 and v = 1 give 9 - 0 = 9.
    x = mx - 1 - InverseRecenter(mx - 1 - r, v);
  }
  return x + low;
}
