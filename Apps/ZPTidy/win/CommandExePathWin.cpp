/*
 * Finds the executable of a UTF-8 command line on Windows. The text goes to UTF-16 so that its
 * environment variables can be expanded, returns to UTF-8 and is parsed by ExePathOfCommand, which
 * calls IsExistingFile on the prefixes it tries.
 */
#include <windows.h>

#include "CommandExePath.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"

namespace {

bool IsExistingFile(const char* path, void*) {
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  DWORD attributes = WStringLength(&wide) > 0 ? GetFileAttributesW(reinterpret_cast<const wchar_t*>(WStringData(&wide)))
                                              : INVALID_FILE_ATTRIBUTES;
  WStringRelease(&wide);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

NString CommandToExePath(const char* command) {
  if (!command || !*command) return StringNull();
  NString text = StringFromCStr(command);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  if (WStringLength(&wide) == 0 || WStringLength(&wide) > 2048) {
    WStringRelease(&wide);
    return StringNull();
  }
  wchar_t expanded[2048];
  // The count includes the terminating null, so 2048 still fits. Zero is a failure and a larger
  // count a buffer too small; both fall back to the unexpanded text.
  DWORD n = ExpandEnvironmentStringsW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), expanded, 2048);
  NString utf8 = (n >= 1 && n <= 2048) ? WideZToUtf8(reinterpret_cast<const wchar16*>(expanded)) : WideToUtf8(&wide);
  WStringRelease(&wide);
  NString out = ExePathOfCommand(StringData(&utf8), IsExistingFile, nullptr);
  StringRelease(&utf8);
  return out;
}
