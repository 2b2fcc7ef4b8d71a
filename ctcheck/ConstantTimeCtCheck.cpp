// The comparison, selection and table-read helpers on secret inputs.
#include <string.h>

#include "CtCheck.h"
#include "crypto/NConstantTime.h"
#include "crypto/NWipe.h"

// Runs each helper on buffers filled first and marked secret afterwards, so memcheck can follow
// the marks through copies such as the word arrays. The answers are not compared with expected
// values; r and v only gather results and are made public at the end.
int main() {
  unsigned char a[45], b[45], out[45];
  for (int i = 0; i < 45; ++i) a[i] = b[i] = static_cast<unsigned char>(i);
  CT_SECRET(a, sizeof a);
  CT_SECRET(b, sizeof b);
  u8 r = CtMemEqual(a, b, 45);
  r |= CtIsZero(a, 45);
  r |= CtLessThan(a, b, 45);
  u32 x = a[3], y = b[7];
  r |= CtEqualU32(x, y);
  CtSelectBytes(a[0], a, b, out, 45);
  u32 wa[9], wb[9], wo[9];
  memcpy(wa, a, 36);
  memcpy(wb, b, 36);
  CtSelectWords(b[1], wo, wa, wb, 9);
  u64 xa[4], xb[4];
  memcpy(xa, a, 32);
  memcpy(xb, b + 8, 32);
  CtSwapWords64(a[2], xa, xb, 4);
  u32 table[16 * 4];
  u64 table64[16 * 2];
  for (int i = 0; i < 64; ++i) table[i] = static_cast<u32>(i * 0x01010101u);
  for (int i = 0; i < 32; ++i) table64[i] = static_cast<u64>(i) * 0x0101010101010101ull;
  // a[5] holds 5, so both lookups ask for entry 5 of 16. Only the index is secret; the tables stay
  // defined.
  u32 index = a[5];
  u32 row[4];
  u64 row64[2];
  CtTableLookup(table, 4, index, row);
  CtTableLookup64(table64, 2, index, row64);
  u64 v = ValueBarrier(a[9]);
  WipeBytes(out, sizeof out);
  CT_PUBLIC(&r, 1);
  CT_PUBLIC(&v, 8);
  (void)r;
  (void)v;
  return CtCheckDone("ConstantTime");
}
