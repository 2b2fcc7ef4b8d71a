/*
 * Loads system DLLs from the system folder and builds full paths to files in the system and
 * Windows folders. Both path functions let Windows write the folder into out, then JoinFolderFile
 * appends the name in place.
 */
#include <windows.h>

#include "SystemLibraries.h"

// The libraries the host window asks for by name at run time.
const wchar_t* const kSystemLibraryNames[] = {L"dwmapi.dll", L"imm32.dll", L"oleacc.dll", L"shcore.dll"};
const int kSystemLibraryCount = int(sizeof kSystemLibraryNames / sizeof kSystemLibraryNames[0]);

void PreloadSystemLibraries() {
  SetDllDirectoryW(L"");
  for (const wchar_t* name : kSystemLibraryNames) LoadSystemLibrary(name);
}

// The handle is not freed by the preload, so the libraries stay in the process.
void* LoadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

namespace {

bool JoinFolderFile(UINT folderLength, const wchar_t* name, wchar_t* out, u32 capacity) {
  u32 n = folderLength;
  // A length of 0 means failure; when the buffer is too small, Windows returns the size needed,
  // which is at least capacity.
  if (n == 0 || n >= capacity) return false;
  if (out[n - 1] != L'\\') {
    if (n + 1 >= capacity) return false;
    out[n++] = L'\\';
  }
  for (const wchar_t* p = name; *p; ++p) {
    // Keeps room for the terminator: "C:\Windows\System32" (19), a separator and "ipconfig.exe"
    // (12) need a capacity of 33. On false, out may hold a partial path.
    if (n + 1 >= capacity) return false;
    out[n++] = *p;
  }
  out[n] = 0;
  return true;
}

}  // namespace

bool SystemFilePath(const wchar_t* name, wchar_t* out, u32 capacity) {
  if (!name || !out || capacity == 0) return false;
  return JoinFolderFile(GetSystemDirectoryW(out, capacity), name, out, capacity);
}

bool WindowsFilePath(const wchar_t* name, wchar_t* out, u32 capacity) {
  if (!name || !out || capacity == 0) return false;
  return JoinFolderFile(GetSystemWindowsDirectoryW(out, capacity), name, out, capacity);
}
