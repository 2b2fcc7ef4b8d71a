/*
 * Turns a scalar into signed odd digits by repeatedly taking a digit off a working copy and
 * halving what is left until nothing remains; the branches and the loop count follow the scalar's
 * value.
 */
#include "crypto/NWnaf.h"

#include <string.h>

namespace {

const int kWnafWidth = 5;

}  // namespace

int WnafDigits(const u64* scalar, int limbs, i8* digits) {
  u64 v[kWnafMaxLimbs + 1];
  memcpy(v, scalar, 8 * static_cast<size_t>(limbs));
  // Spare limb for the carry: a scalar of all ones becomes 2^(64 limbs) when -1 is taken off.
  v[limbs] = 0;
  const int words = limbs + 1;
  int count = 0;
  for (;;) {
    u64 any = 0;
    for (int i = 0; i < words; ++i) any |= v[i];
    if (!any) break;
    int d = 0;
    if (v[0] & 1) {
      d = static_cast<int>(v[0] & ((1 << kWnafWidth) - 1));
      // 31 gives -1 and leaves 32, so four zeros and a 1 follow.
      if (d >= (1 << (kWnafWidth - 1))) d -= 1 << kWnafWidth;
      // v -= d, which clears the low kWnafWidth bits.
      if (d > 0) {
        u64 borrow = static_cast<u64>(d);
        for (int i = 0; i < words && borrow; ++i) {
          u64 old = v[i];
          v[i] = old - borrow;
          borrow = old < borrow;
        }
      } else {
        u64 carry = static_cast<u64>(-d);
        for (int i = 0; i < words && carry; ++i) {
          v[i] += carry;
          carry = v[i] < carry;
        }
      }
    }
    digits[count++] = static_cast<i8>(d);
    for (int i = 0; i < words - 1; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[words - 1] >>= 1;
  }
  return count;
}
