#include "image/avif/NAv1SymbolDecoder.h"

namespace {

int32_t FloorLog2(uint32_t x) { return x ? 31 - __builtin_clz(x) : 0; }

}  // namespace

void Av1InitSymbol(NAv1BitReader* r, int64_t sz, uint8_t disableCdfUpdate) {
  int64_t start = r->bitPos > 0 ? r->bitPos >> 3 : 0;
  int64_t avail = r->bitEnd / 8 - start;
  if (avail < 0) avail = 0;
  if (sz < 0) sz = 0;
  r->symPos = r->data + start;
  r->symEnd = r->symPos + (sz < avail ? sz : avail);
  r->symLeft = sz;
  // SymbolValue starts as the first 15 bits inverted below a zero bit: the window's top bit.
  r->symWindow = 0;
  r->symCount = -15;
  Av1SymbolRefill(r);
  r->SymbolRange = 1u << 15;
  r->DisableCdfUpdate = disableCdfUpdate;
}

uint32_t Av1SymbolValue(const NAv1BitReader* r) { return static_cast<uint32_t>(r->symWindow >> 48); }

int64_t Av1SymbolMaxBits(const NAv1BitReader* r) { return 8 * r->symLeft + r->symCount; }

bool Av1ExitSymbol(const NAv1BitReader* r) { return Av1SymbolMaxBits(r) >= -14; }

uint32_t Av1ReadLiteral(NAv1BitReader* r, int32_t n) {
  uint32_t x = 0;
  for (int32_t i = 0; i < n; i++) x = 2 * x + static_cast<uint32_t>(Av1ReadBool(r));
  return x;
}

uint32_t Av1ReadNsSymbol(NAv1BitReader* r, uint32_t n) {
  if (n <= 1) return 0;
  int32_t w = FloorLog2(n) + 1;
  uint32_t m = (1u << w) - n;
  uint32_t v = Av1ReadLiteral(r, w - 1);
  if (v < m) return v;
  uint32_t extraBit = Av1ReadLiteral(r, 1);
  return (v << 1) - m + extraBit;
}

namespace {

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
    x = mx - 1 - InverseRecenter(mx - 1 - r, v);
  }
  return x + low;
}
