#include "DriveInfo.h"
#include "NClasses/NUtfConvert.h"

NString WideToString(const wchar16* text) {
  if (!text || !*text) return StringNull();
  u32 units = 0;
  while (text[units]) ++units;
  return Utf16ToUtf8(text, units * 2);
}
