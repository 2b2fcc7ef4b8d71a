/*
 * Turns UTF-16 lengths into the byte counts Utf16ToUtf8 takes; at most 0x7FFFFFFF units, so
 * doubling still fits in 32 bits.
 */
#include "NWideText.h"

#include "NUtfConvert.h"

NString WideZToUtf8(const wchar16* text) {
  if (!text || !*text) return StringNull();
  u32 units = 0;
  while (text[units] && units < 0x7FFFFFFFu) ++units;
  return Utf16ToUtf8(text, units * 2);
}

NString WideNToUtf8(const wchar16* text, i32 units) {
  if (!text || units <= 0) return StringNull();
  return Utf16ToUtf8(text, static_cast<u32>(units) * 2);
}
