/*
 * Expands one header's run at a time, checking that it fits the remaining output before writing
 * it.
 */
#include "NPackBits.h"

#include <string.h>

bool PackBitsDecode(const u8* in, u64 n, u8* out, u64 capacity, u64* written) {
  u64 pos = 0, done = 0;
  *written = 0;
  while (done < capacity && pos < n) {
    u32 h = in[pos++];
    if (h < 128) {
      u64 run = h + 1;
      // Subtracting cannot wrap, since pos <= n and done <= capacity; failure leaves *written at
      // 0.
      if (run > n - pos || run > capacity - done) return false;
      memcpy(out + done, in + pos, run);
      pos += run;
      done += run;
    } else if (h > 128) {
      u64 run = 257 - h;
      if (pos >= n || run > capacity - done) return false;
      memset(out + done, in[pos++], run);
      done += run;
    }
  }
  *written = done;
  return true;
}
