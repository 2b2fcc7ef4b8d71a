// System DLLs that the program's parts load by bare name: loaded once from the system folder at start,
// so a bare-name load finds them already in the process and never a file of the same name beside the
// executable or in the current folder.
#pragma once

extern const wchar_t* const kSystemLibraryNames[];
extern const int kSystemLibraryCount;

// Drops the current folder from the DLL search and loads each listed library from the system folder.
void PreloadSystemLibraries();
