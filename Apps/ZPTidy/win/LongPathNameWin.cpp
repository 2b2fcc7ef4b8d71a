/*
 * Asks Windows for the long form of the whole path and, while that fails, moves the last component
 * from head to tail and asks again for the shorter head.
 */
#include <windows.h>

#include "LongPathName.h"
#include "NClasses/NUtfConvert.h"
#include "UserPath.h"

namespace {
// The long form of head, or empty when the system does not know it.
NString LongNameOf(const NString* head) {
  NWString wide = Utf8ToWide(head);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return StringNull();
  }
  wchar_t buffer[1024];
  DWORD n = GetLongPathNameW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), buffer, 1024);
  WStringRelease(&wide);
  // Zero means failure, and a value above 1023 is the size the call would have needed, so the
  // buffer holds no usable name.
  if (n < 1 || n > 1023) return StringNull();
  return Utf16ToUtf8(reinterpret_cast<const wchar16*>(buffer), n * 2);
}
}  // namespace

NString NormalizeLongPath(const NString* path) {
  NString p = NormalizeUserPath(path);
  NString head = StringCopy(&p);
  NString tail = StringNull();
  for (i32 attempt = 0; attempt < 8 && StringLength(&head) > 3; ++attempt) {
    NString longName = LongNameOf(&head);
    if (StringLength(&longName) > 0) {
      NString result = NormalizeUserPath(&longName);
      StringAppend(&result, &tail);
      StringRelease(&longName);
      StringRelease(&head);
      StringRelease(&tail);
      StringRelease(&p);
      return result;
    }
    StringRelease(&longName);
    i32 cut = StringFindLastChar(&head, '\\');
    // With C:\A~1\new and no folder "new", the first cut is at 6 and C:\A~1 is asked next; its own
    // cut is at 2, which ends the search.
    if (cut < 3) break;
    NString rest = StringMid(&head, cut);
    StringAppend(&rest, &tail);
    StringRelease(&tail);
    tail = rest;
    NString shorter = StringLeft(&head, cut);
    StringRelease(&head);
    head = shorter;
  }
  StringRelease(&head);
  StringRelease(&tail);
  return p;
}
