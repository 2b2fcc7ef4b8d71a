#include "crypto/NP256Field.h"

#include "crypto/NModInverse.h"
#include "crypto/NWipe.h"

namespace {

const u64 kP[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};
const u64 kR3[4] = {0xfffffffd0000000aull, 0xffffffedfffffff7ull, 0x00000005fffffffcull, 0x0000001800000001ull};

}  // namespace

// The inverse of the integer a R is a^-1 R^-1; one Montgomery product with R^3 brings it to a^-1 R.
void P256FeInvert(u64* out, const u64* a) {
  u64 inv[4];
  ModInverse(inv, a, kP, 4);
  P256FeMul(out, inv, kR3);
  WipeBytes(inv, sizeof inv);
}
