/*
 * Reads AV1 header fields, each reader built on Av1ReadBits, whose overrun flag stays set until
 * the next init, so one test can cover many reads.
 */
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
    // A failed read returns 0 and looks like another leading zero, so without this test the loop
    // would never end.
    if (r->overrun) return 0;
    if (Av1ReadBit(r)) break;
    leadingZeros++;
  }
  if (leadingZeros >= 32) return 0xFFFFFFFFu;
  return Av1ReadBits(r, leadingZeros) + ((1u << leadingZeros) - 1);
}

uint32_t Av1ReadNs(NAv1BitReader* r, uint32_t n) {
  if (n <= 1) return 0;
  int32_t w = 0;
  for (uint32_t x = n; x; x >>= 1) w++;
  // The first m values take w - 1 bits, the rest one more. For n = 5, w = 3 and m = 3: 0 to 2 take
  // two bits, while v = 3 gives 6 - 3 plus a bit, 3 or 4.
  uint32_t m = static_cast<uint32_t>((uint64_t(1) << w) - n);
  uint32_t v = Av1ReadBits(r, w - 1);
  if (v < m) return v;
  return (v << 1) - m + Av1ReadBit(r);
}

int32_t Av1ReadSu(NAv1BitReader* r, int32_t n) {
  int64_t value = Av1ReadBits(r, n);
  int64_t signMask = int64_t(1) << (n - 1);
  if (value & signMask) value -= 2 * signMask;
  return static_cast<int32_t>(value);
}

int32_t Av1ReadDeltaQ(NAv1BitReader* r) { return Av1ReadBit(r) ? Av1ReadSu(r, 7) : 0; }
