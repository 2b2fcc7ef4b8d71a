#include <windows.h>

#include "NLocale.h"

bool UserLocaleName(char* buffer, i32 size) {
  if (!buffer || size < 3) return false;
  buffer[0] = 0;
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  i32 n = 0;
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) {
    // Locale names are ASCII; the mask keeps a stray unit from becoming a multi-byte sequence.
    while (n < size - 1 && name[n]) {
      buffer[n] = static_cast<char>(name[n] & 0x7F);
      ++n;
    }
  }
  buffer[n] = 0;
  if (n > 0) return true;
  buffer[0] = 'e';
  buffer[1] = 'n';
  buffer[2] = 0;
  return false;
}
