/*
 * Expands the variables of a text through ExpandEnvironmentStringsW, by way of UTF-16, and gives
 * an empty text when a limit is passed or a '%' is left over.
 */
#include <windows.h>
#include <string.h>

#include "EnvExpand.h"
#include "NClasses/NUtfConvert.h"

NString ExpandEnvUtf8(const char* text) {
  if (!text) return StringNull();
  // The fixed limits keep a template from growing without bound: 1023 units in, 2047 out.
  NString source = StringFromCStr(text);
  NWString wide = Utf8ToWide(&source);
  StringRelease(&source);
  i32 units = WStringLength(&wide);
  // No units from a text that was not empty means a failed conversion.
  if ((units == 0 && *text) || units >= 1024) {
    WStringRelease(&wide);
    return StringNull();
  }
  wchar_t expanded[2048];
  DWORD n = ExpandEnvironmentStringsW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), expanded, 2048);
  WStringRelease(&wide);
  // n counts the closing zero and exceeds 2048 when the buffer is too small. "C:\" gives n = 4, so
  // 6 bytes are converted below.
  if (n < 1 || n > 2048) return StringNull();
  NString out = Utf16ToUtf8(reinterpret_cast<const wchar16*>(expanded), (n - 1) * 2);
  if (StringLength(&out) >= 2048 || StringFindChar(&out, '%') >= 0) {
    StringRelease(&out);
    return StringNull();
  }
  return out;
}
