#include <string.h>

#include "NDictionary.h"

// Native builds run the OS-free code only: report no locale, as a system without a name would.
bool DictionaryLocaleName(char* buffer, i32 size) {
  if (!buffer || size < 3) return false;
  memcpy(buffer, "en", 3);
  return false;
}
