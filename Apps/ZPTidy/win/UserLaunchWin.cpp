#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

#include "NClasses/NMemory.h"
#include "NClasses/NOs.h"
#include "SystemLibraries.h"
#include "UserLaunch.h"

namespace {

// The user SID of a process's token into out (at most size bytes); false on failure.
bool TokenUserOf(HANDLE process, BYTE* out, DWORD size) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD used = 0;
  bool ok = GetTokenInformation(token, TokenUser, out, size, &used) != FALSE;
  CloseHandle(token);
  return ok;
}

bool SameUser(HANDLE a, HANDLE b) {
  BYTE x[256], y[256];
  return TokenUserOf(a, x, sizeof(x)) && TokenUserOf(b, y, sizeof(y)) &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(x)->User.Sid, reinterpret_cast<TOKEN_USER*>(y)->User.Sid);
}

// The desktop shell's process (the shell window's, or where there is none the desktop window's), opened
// to start processes under it, when it runs as this process's user; null otherwise.
HANDLE OpenUserShell() {
  HWND window = GetShellWindow();
  if (!window) window = GetDesktopWindow();
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0 || pid == GetCurrentProcessId()) return nullptr;
  HANDLE shell = OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (shell && !SameUser(shell, GetCurrentProcess())) {
    CloseHandle(shell);
    shell = nullptr;
  }
  return shell;
}

// Starts the program as a child of parent, which gives it parent's token, among other things.
bool StartUnder(HANDLE parent, const wchar_t* application, wchar_t* commandLine, PROCESS_INFORMATION* process) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  LPPROC_THREAD_ATTRIBUTE_LIST list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(MemAlloc(size));
  bool started = false;
  if (list && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent), nullptr,
                                  nullptr)) {
      STARTUPINFOEXW startup = {};
      startup.StartupInfo.cb = sizeof(startup);
      startup.lpAttributeList = list;
      started = CreateProcessW(application, commandLine, nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, nullptr, &startup.StartupInfo, process) != FALSE;
    }
    DeleteProcThreadAttributeList(list);
  }
  MemFree(list);
  return started;
}

wchar_t* CopyOf(const wchar_t* text) {
  size_t n = wcslen(text) + 1;
  wchar_t* out = static_cast<wchar_t*>(MemAlloc(n * sizeof(wchar_t)));
  if (out) memcpy(out, text, n * sizeof(wchar_t));
  return out;
}

}  // namespace

u32 UserShellProcessId() {
  HANDLE shell = OpenUserShell();
  if (!shell) return 0;
  u32 pid = GetProcessId(shell);
  CloseHandle(shell);
  return pid;
}

bool StartForUser(const wchar_t* application, const wchar_t* commandLine, u32* pid) {
  if (!application || !commandLine) return false;
  wchar_t* line = CopyOf(commandLine);  // CreateProcessW may write into the command line
  if (!line) return false;
  PROCESS_INFORMATION process = {};
  bool started = false;
  if (OsProcessElevated()) {
    HANDLE shell = OpenUserShell();
    started = shell && StartUnder(shell, application, line, &process);
    if (shell) CloseHandle(shell);
  } else {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    started = CreateProcessW(application, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != FALSE;
  }
  MemFree(line);
  if (!started) return false;
  if (pid) *pid = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

int OpenUrlForUser(const wchar_t* url) {
  if (!url || !*url || wcschr(url, L'"')) return 0;  // a quote would end the address on the command line
  if (!OsProcessElevated()) {
    return int(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL)));
  }
  // The address's handler is the user's own registration: Explorer, started for the user, asks it.
  wchar_t explorer[MAX_PATH + 1];
  if (!WindowsFilePath(L"explorer.exe", explorer, MAX_PATH + 1)) return 0;
  size_t n = wcslen(explorer) + wcslen(url) + 8;
  wchar_t* line = static_cast<wchar_t*>(MemAlloc(n * sizeof(wchar_t)));
  if (!line) return 0;
  swprintf(line, n, L"\"%ls\" \"%ls\"", explorer, url);
  bool started = StartForUser(explorer, line, nullptr);
  MemFree(line);
  return started ? 33 : 0;
}
