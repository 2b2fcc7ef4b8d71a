/*
 * Reads 1 to 64 bits byte by byte, checking the bounds once before the first byte.
 */
#include "NZstdBitReader.h"

u64 ZstdReadBitsSlow(ZstdByteReader* r, i32 n) {
  if (r->overrun || n < 1 || n > 64 || static_cast<i64>(r->bitOffset) + n > r->available * 8) {
    r->overrun = 1;
    return 0;
  }
  u64 v = 0;
  i32 got = 0;
  while (got < n) {
    // From offset 6, 5 bits come as 2 from this byte and 3 from the next.
    i32 take = 8 - r->bitOffset;
    if (take > n - got) take = n - got;
    u64 bits = (static_cast<u64>(*r->cursor) >> r->bitOffset) & ((1u << take) - 1);
    v |= bits << got;
    got += take;
    r->bitOffset += take;
    if (r->bitOffset == 8) {
      r->bitOffset = 0;
      r->cursor++;
      r->available--;
    }
  }
  return v;
}
