#include "NClasses/NSha512.h"
#include "NHmac.h"

// The framework's SHA-512 block code (which wipes its own message schedule).
void Sha512Compress(const u8* blocks, u64 count, u64 state[8]) {
  if (!blocks || !state || count == 0) return;
  Sha512BlocksSelect(blocks, count, state);
}
