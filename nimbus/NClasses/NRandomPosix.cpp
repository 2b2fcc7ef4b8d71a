// Native builds only: lets code that draws random bytes link and run under the sanitizers.
#include <errno.h>
#include <sys/random.h>

#include "NRandom.h"

bool RandomBytes(void* buffer, i32 n) {
  if (!buffer || n <= 0) return false;
  u8* p = static_cast<u8*>(buffer);
  i32 done = 0;
  while (done < n) {
    ssize_t got = getrandom(p + done, static_cast<size_t>(n - done), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<i32>(got);
  }
  return true;
}
