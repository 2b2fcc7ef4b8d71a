// fuzz-option: link:icuuc
// Both converters on arbitrary input: no crash, UTF-8 -> UTF-16 agrees with ICU's decoder (one U+FFFD per
// maximal ill-formed subpart, up to the first NUL), and UTF-8 -> UTF-16 -> UTF-8 -> UTF-16 is stable once
// the text has been through the strict decoder.
#include <string.h>
#include <unicode/ustring.h>

#include "NClasses/NUtfConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 1 << 20) return 0;
  NWString wide = Utf8ToUtf16(data, static_cast<i32>(size));
  const void* nul = memchr(data, 0, size);
  i32 text = static_cast<i32>(nul ? static_cast<const u8*>(nul) - data : static_cast<i64>(size));
  static UChar icu[(1 << 20) + 1];
  int32_t icuLength = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(icu, (1 << 20) + 1, &icuLength, reinterpret_cast<const char*>(data), text, 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status) || icuLength != WStringLength(&wide) ||
      (icuLength && memcmp(icu, WStringData(&wide), static_cast<size_t>(icuLength) * 2) != 0))
    __builtin_trap();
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
