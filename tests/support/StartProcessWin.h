// Starting a child process from a test. Where the kernel refuses the fixed address layout the test scripts
// ask for (scripts/wine/fixed-layout.sh), Wine now and then ends a new process before any of the program's
// code has run, and CreateProcess then fails with ERROR_INTERNAL_ERROR. That one failure is a start that
// never happened, so it is made once more; every other failure, and every process that started, stands
// as it is.
#pragma once
#include <windows.h>

// CreateProcessW/A with no security attributes and the caller's environment; the rest as CreateProcess.
BOOL StartProcessW(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                   const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* info);
BOOL StartProcessA(const char* application, char* commandLine, BOOL inheritHandles, DWORD flags, const char* folder,
                   STARTUPINFOA* startup, PROCESS_INFORMATION* info);
