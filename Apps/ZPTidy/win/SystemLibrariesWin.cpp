#include <windows.h>

#include "SystemLibraries.h"

// The libraries the host window asks for by name at run time.
const wchar_t* const kSystemLibraryNames[] = {L"dwmapi.dll", L"imm32.dll", L"oleacc.dll", L"shcore.dll"};
const int kSystemLibraryCount = int(sizeof kSystemLibraryNames / sizeof kSystemLibraryNames[0]);

void PreloadSystemLibraries() {
  SetDllDirectoryW(L"");
  for (const wchar_t* name : kSystemLibraryNames) LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
