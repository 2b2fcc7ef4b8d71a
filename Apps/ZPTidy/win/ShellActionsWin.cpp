#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "DriveInfo.h"
#include "JsonScan.h"
#include "NClasses/NOs.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "ShellActions.h"

namespace {

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

NWString Wide(const char* text) {
  NString s = StringFromCStr(text ? text : "");
  NWString w = Utf8ToWide(&s);
  StringRelease(&s);
  return w;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool CopyTextToClipboard(const char* text) {
  if (!text || !*text) return false;
  int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (units <= 0) return false;
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  bool ok = false;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(units) * sizeof(wchar_t));
  if (block) {
    if (void* p = GlobalLock(block)) {
      MultiByteToWideChar(CP_UTF8, 0, text, -1, static_cast<wchar_t*>(p), units);
      GlobalUnlock(block);
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    if (!ok) GlobalFree(block);  // the clipboard owns the block only once it was set
  }
  CloseClipboard();
  return ok;
}

NString RevealFallbackFolder(const char* path) {
  NString parent = PathDirName(path ? path : "");
  const char* p = StringData(&parent);
  // Only "X:\..." names a folder of a drive of this machine; anything else (a share, a device path, a
  // URL, a relative name) must not reach the shell's "open" verb.
  bool drivePath = StringLength(&parent) >= 3 && IsLetter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  bool ok = false;
  if (drivePath) {
    wchar_t root[4] = {wchar_t(p[0]), L':', L'\\', 0};
    UINT type = GetDriveTypeW(root);
    NWString wide = Wide(p);
    DWORD attributes = WStringLength(&wide) ? GetFileAttributesW(W(&wide)) : INVALID_FILE_ATTRIBUTES;
    WStringRelease(&wide);
    ok = type != DRIVE_REMOTE && type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN &&
         attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (!ok) StringRelease(&parent);
  return parent;
}

NString RevealPaths(const char* args) {
  NString first[1] = {};
  i32 n = JsonFindStringArray(args, "paths", first, 1);
  NString reply = StringFromCStr("{\"ok\":false}");
  wchar_t path[1024];
  int units = n > 0 && StringLength(&first[0]) > 0
                  ? MultiByteToWideChar(CP_UTF8, 0, StringData(&first[0]), -1, path, 1024)
                  : 0;
  if (units > 0) {
    for (wchar_t* c = path; *c; ++c)
      if (*c == L'/') *c = L'\\';
    if (PIDLIST_ABSOLUTE list = ILCreateFromPathW(path)) {
      HRESULT hr = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
      ILFree(list);
      if (SUCCEEDED(hr)) StringAssignCStr(&reply, "{\"ok\":true}");
    } else {
      NString normalised = WideToString(reinterpret_cast<const wchar16*>(path));
      NString folder = RevealFallbackFolder(StringData(&normalised));
      StringRelease(&normalised);
      if (StringLength(&folder) > 0) {
        NWString wide = Wide(StringData(&folder));
        HINSTANCE r = ShellExecuteW(nullptr, L"open", W(&wide), nullptr, nullptr, SW_SHOWNORMAL);
        WStringRelease(&wide);
        if (reinterpret_cast<INT_PTR>(r) > 32) StringAssignCStr(&reply, "{\"ok\":true}");
      }
      StringRelease(&folder);
    }
  }
  for (NString& s : first) StringRelease(&s);
  return reply;
}

NString AdminStatus() {
  return StringFromCStr(OsProcessElevated() ? "{\"supported\":true,\"isAdmin\":true}" : "{\"supported\":true,\"isAdmin\":false}");
}

NString RelaunchAsAdmin() {
  wchar_t self[1020];
  DWORD n = GetModuleFileNameW(nullptr, self, 1020);
  if (n == 0 || n >= 1020) return StringFromCStr("{\"ok\":false}");
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", self, L"--elevated-relaunch", nullptr, SW_SHOWNORMAL);
  return StringFromCStr(reinterpret_cast<INT_PTR>(r) > 32 ? "{\"ok\":true}" : "{\"ok\":false,\"cancelled\":true}");
}
