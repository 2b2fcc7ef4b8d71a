// Name constraints on arbitrary bytes: the input's first byte splits it into a NameConstraints element
// and a GeneralNames list, checked against each other under a small budget. Any answer but never a
// crash, a read outside the input or a budget spent past zero.
#include <stdint.h>
#include <stdlib.h>

#include "tls/NNameConstraints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  size_t split = data[0] < size ? data[0] : size - 1;
  const u8* constraints = data + 1;
  i32 constraintsLength = static_cast<i32>(split);
  const u8* names = data + 1 + split;
  i32 namesLength = static_cast<i32>(size - 1 - split);
  NameConstraintsSupported(constraints, constraintsLength);
  i32 budget = 4096;
  NameConstraintsAllowNames(constraints, constraintsLength, names, namesLength, &budget);
  if (budget < -1) abort();
  return 0;
}
