// Both converters on arbitrary input: no crash, and UTF-8 -> UTF-16 -> UTF-8 -> UTF-16 is stable once the
// text has been through the strict decoder.
#include <string.h>

#include "NClasses/NUtfConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 1 << 20) return 0;
  NWString wide = Utf8ToUtf16(data, static_cast<i32>(size));
  NString narrow = WideToUtf8(&wide);
  NWString again = Utf8ToWide(&narrow);
  if (WStringLength(&again) != WStringLength(&wide) ||
      memcmp(WStringData(&again), WStringData(&wide), static_cast<size_t>(WStringLength(&wide)) * 2) != 0)
    __builtin_trap();
  NString fromUnits = Utf16ToUtf8(reinterpret_cast<const wchar16*>(data), static_cast<u32>(size & ~1ull));
  char bounded[17];
  CopyUtf8Bounded(bounded, static_cast<i32>(1 + size % 16), StringData(&fromUnits));
  u32 cp;
  for (size_t i = 0; i < size;) {
    i32 used = Utf8DecodeChar(data + i, static_cast<i32>(size - i), &cp);
    if (used < 1 || used > 4) __builtin_trap();
    i += static_cast<size_t>(used);
  }
  WStringRelease(&wide);
  WStringRelease(&again);
  StringRelease(&narrow);
  StringRelease(&fromUnits);
  return 0;
}
