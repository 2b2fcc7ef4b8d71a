/*
 * Draws the bytes from the system-preferred generator, which needs a null algorithm handle.
 */
#include <windows.h>
#include <bcrypt.h>

#include "NRandom.h"

bool RandomBytes(void* buffer, i32 n) {
  if (!buffer || n <= 0) return false;
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(n),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
