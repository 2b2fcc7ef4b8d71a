// System DLLs and programs, always taken from the system folder: a file of the same name beside a
// portable copy of the program, in the current folder or named by a changed environment variable must
// never be loaded or started in their place.
#pragma once
#include "NClasses/NTypes.h"

extern const wchar_t* const kSystemLibraryNames[];
extern const int kSystemLibraryCount;

// Drops the current folder from the DLL search and loads each listed library from the system folder, so
// later bare-name loads by the host window find them already in the process.
void PreloadSystemLibraries();
// The library loaded from the system folder only; null when it is not there.
void* LoadSystemLibrary(const wchar_t* name);
// The full path of a file in the system folder (GetSystemDirectoryW) into out; false when it does not
// fit or the folder cannot be read.
bool SystemFilePath(const wchar_t* name, wchar_t* out, u32 capacity);
// The same in the Windows folder (GetSystemWindowsDirectoryW), where explorer.exe lives.
bool WindowsFilePath(const wchar_t* name, wchar_t* out, u32 capacity);
