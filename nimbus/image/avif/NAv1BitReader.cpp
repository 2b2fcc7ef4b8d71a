#include "image/avif/NAv1BitReader.h"

void Av1BitReaderInit(NAv1BitReader* r, const uint8_t* data, size_t size) {
  *r = NAv1BitReader();
  r->data = data;
  r->bitEnd = static_cast<int64_t>(size) * 8;
}

uint32_t Av1ReadBits(NAv1BitReader* r, int32_t n) {
  if (n <= 0) return 0;
  if (n > 32 || r->bitPos < 0 || n > r->bitEnd - r->bitPos) {
    r->overrun = 1;
    r->bitPos = r->bitEnd;
    return 0;
  }
  uint64_t x = 0;
  for (int32_t i = 0; i < n; i++, r->bitPos++) x = (x << 1) | ((r->data[r->bitPos >> 3] >> (7 - (r->bitPos & 7))) & 1u);
  return static_cast<uint32_t>(x);
}

uint32_t Av1ReadBit(NAv1BitReader* r) { return Av1ReadBits(r, 1); }

uint32_t Av1ReadUvlc(NAv1BitReader* r) {
  int32_t leadingZeros = 0;
  for (;;) {
    if (r->overrun) return 0;
    if (Av1ReadBit(r)) break;
    leadingZeros++;
  }
  if (leadingZeros >= 32) return 0xFFFFFFFFu;
  return Av1ReadBits(r, leadingZeros) + ((1u << leadingZeros) - 1);
}
