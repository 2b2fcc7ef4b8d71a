#include <windows.h>
#include <shlobj.h>

#include "NAppFolders.h"
#include "NKnownFolders.h"
#include "NMemory.h"
#include "NUtfConvert.h"

namespace {

wchar_t* W(wchar16* p) { return reinterpret_cast<wchar_t*>(p); }
const wchar16* U(const wchar_t* p) { return reinterpret_cast<const wchar16*>(p); }

// The shell's answer for the user's folder is taken only where it lies inside the user's own profile
// folder (NKnownFolders.h): the program keeps its data and settings there, also when it runs elevated.
NString FolderOrOverride(i32 known) {
  if (const char* chosen = DataDirOverride()) return StringFromCStr(chosen);
  NString out = KnownFolderText(known);
  if (StringLength(&out) > 0) StringAppendChar(&out, '\\');
  return out;
}

}  // namespace

NWString ExePath() {
  wchar_t first[260];
  DWORD n = GetModuleFileNameW(nullptr, first, 260);
  if (n == 0) return WStringNull();
  if (n < 259) return WStringFromData(U(first), static_cast<i32>(n));
  // 259 or 260 units may have been cut short: the system truncates silently on older versions.
  for (DWORD size = 520; size <= 32768; size *= 2) {
    wchar16* buffer = static_cast<wchar16*>(MemAlloc(static_cast<u64>(size) * 2));
    if (!buffer) break;
    DWORD got = GetModuleFileNameW(nullptr, W(buffer), size);
    if (got == 0) {
      MemFree(buffer);
      break;
    }
    if (got < size - 1) {
      NWString out = WStringFromData(buffer, static_cast<i32>(got));
      MemFree(buffer);
      return out;
    }
    MemFree(buffer);
  }
  return WStringFromData(U(first), static_cast<i32>(n < 260 ? n : 260));
}

NString ExeDir() {
  NWString exe = ExePath();
  NString path = WideToUtf8(&exe);
  WStringRelease(&exe);
  i32 cut = -1;
  const char* p = StringData(&path);
  for (i32 i = 0; i < StringLength(&path); ++i) {
    if (p[i] == '/' || p[i] == '\\') cut = i;
  }
  NString out = cut < 0 ? StringNull() : StringLeft(&path, cut + 1);
  StringRelease(&path);
  return out;
}

NWString ShellFolderPath(i32 csidl) {
  PIDLIST_ABSOLUTE items = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) || !items) return WStringNull();
  wchar_t path[260];
  path[0] = 0;
  BOOL ok = SHGetPathFromIDListW(items, path);
  CoTaskMemFree(items);
  if (!ok || !path[0]) return WStringNull();
  NWString out = WStringFromWCStr(U(path));
  i32 n = WStringLength(&out);
  if (n > 0 && WStringData(&out)[n - 1] != u'\\') WStringAppendWCStr(&out, u"\\");
  return out;
}

NString AppDataDir() { return FolderOrOverride(kKnownRoamingAppData); }
NString LocalAppDataDir() { return FolderOrOverride(kKnownLocalAppData); }

NString TempDir() {
  wchar_t first[260];
  DWORD n = GetTempPathW(260, first);
  if (n == 0) return StringNull();
  if (n < 260) return Utf16ToUtf8(U(first), n * 2);
  // Too long for the buffer: n is the size needed, terminator included.
  wchar16* buffer = static_cast<wchar16*>(MemAlloc(static_cast<u64>(n) * 2));
  if (!buffer) return StringNull();
  DWORD got = GetTempPathW(n, W(buffer));
  NString out = (got > 0 && got < n) ? Utf16ToUtf8(buffer, got * 2) : StringNull();
  MemFree(buffer);
  return out;
}
