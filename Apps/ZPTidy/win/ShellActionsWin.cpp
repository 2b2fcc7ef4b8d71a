#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "DriveInfo.h"
#include "JsonScan.h"
#include "NClasses/NHeldFolder.h"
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

namespace {

// The shell's item for a path, from its text as the held folder gives it.
PIDLIST_ABSOLUTE ItemOf(const NString* folder, const char* name) {
  NString path = StringCopy(folder);
  if (name) {
    if (StringLength(&path) > 0 && StringData(&path)[StringLength(&path) - 1] != '\\') StringAppendChar(&path, '\\');
    StringAppendCStr(&path, name);
  }
  NWString wide = Utf8ToWide(&path);
  StringRelease(&path);
  PIDLIST_ABSOLUTE item = WStringLength(&wide) > 0 ? ILCreateFromPathW(W(&wide)) : nullptr;
  WStringRelease(&wide);
  return item;
}

}  // namespace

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
    NString normalised = WideToString(reinterpret_cast<const wchar16*>(path));
    // The item's folder is checked and held (RevealFallbackFolder: a local drive folder; then the folder
    // named, reached from its volume's root with no link on the way and held so that nobody renames or
    // replaces it meanwhile), and the shell is given its item built from the held folder's final path:
    // an item that exists is shown selected in it, a vanished one's folder is opened.
    NString folder = RevealFallbackFolder(StringData(&normalised));
    NString name = PathBaseName(StringData(&normalised));
    NHeldFolder held;
    HeldFolderInit(&held);
    if (StringLength(&folder) > 0 && HeldFolderOpenPath(&held, StringData(&folder), nullptr) == 0) {
      PIDLIST_ABSOLUTE item = StringLength(&name) > 0 ? ItemOf(&held.finalPath, StringData(&name)) : nullptr;
      if (item) {
        HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        ILFree(item);
        if (SUCCEEDED(hr)) StringAssignCStr(&reply, "{\"ok\":true}");
      } else if (PIDLIST_ABSOLUTE shown = ItemOf(&held.finalPath, nullptr)) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_IDLIST | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpIDList = shown;
        info.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32) {
          StringAssignCStr(&reply, "{\"ok\":true}");
        }
        ILFree(shown);
      }
    }
    HeldFolderRelease(&held);
    StringRelease(&name);
    StringRelease(&folder);
    StringRelease(&normalised);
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
