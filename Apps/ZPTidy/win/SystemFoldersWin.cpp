#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "NClasses/NUtfConvert.h"
#include "SystemFolders.h"

namespace {
NString FromWide(const wchar_t* text, UINT n) {
  if (n == 0 || n >= MAX_PATH) return StringNull();
  return Utf16ToUtf8(reinterpret_cast<const wchar16*>(text), n * 2);
}

NString KnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // The real folder of the user the process runs as, not a redirected copy of the environment.
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return StringNull();
  }
  return FromWide(path, static_cast<UINT>(wcslen(path)));
}
}  // namespace

NString SystemFolderOf(const char* variable) {
  if (!variable) return StringNull();
  wchar_t path[MAX_PATH] = {};
  if (_stricmp(variable, "SystemRoot") == 0 || _stricmp(variable, "windir") == 0) {
    return FromWide(path, GetSystemWindowsDirectoryW(path, MAX_PATH));
  }
  if (_stricmp(variable, "SystemDrive") == 0) {
    UINT n = GetSystemWindowsDirectoryW(path, MAX_PATH);
    return n >= 2 && path[1] == L':' ? FromWide(path, 2) : StringNull();
  }
  if (_stricmp(variable, "ProgramFiles") == 0) return KnownFolder(CSIDL_PROGRAM_FILES);
  if (_stricmp(variable, "ProgramFiles(x86)") == 0) return KnownFolder(CSIDL_PROGRAM_FILESX86);
  if (_stricmp(variable, "ProgramData") == 0) return KnownFolder(CSIDL_COMMON_APPDATA);
  if (_stricmp(variable, "USERPROFILE") == 0) return KnownFolder(CSIDL_PROFILE);
  if (_stricmp(variable, "LOCALAPPDATA") == 0) return KnownFolder(CSIDL_LOCAL_APPDATA);
  if (_stricmp(variable, "APPDATA") == 0) return KnownFolder(CSIDL_APPDATA);
  return StringNull();
}
