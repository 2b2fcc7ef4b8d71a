// Stand-ins for system functions in the running test program. The program's own import of a function
// is pointed at a replacement, so the code under test calls the stand-in through its ordinary call and
// the shipped program needs no seam of its own.
#pragma once

// Points the main program's import of function from dll (matched without regard to case) at
// replacement. Returns what the import pointed at before, or null when the program does not import the
// function by that name or the import could not be changed.
void* PatchImport(const char* dll, const char* function, void* replacement);
// The same for a stand-in a test relies on: ends the program, naming the function, when the import cannot
// be changed, since going on would test the system's answers under the name of the stand-in's.
void* PatchImportOrAbort(const char* dll, const char* function, void* replacement);
