#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NClasses/NOs.h"
#include "ProcessToken.h"
#include "SystemLibraries.h"
#include "UserLaunch.h"

namespace {

// Whether the shell's token may stand in for this process's user: the same user, the same session, and
// not elevated (an elevated shell would hand its elevation on, which is what starting for the user
// avoids). A fact that cannot be read refuses.
NUserLaunch JudgeShellToken(HANDLE shell) {
  NTokenFacts own, theirs;
  if (!ReadTokenFacts(GetCurrentProcess(), &own) || !ReadTokenFacts(shell, &theirs)) {
    NLOG_W("launch", "the desktop shell's token cannot be read");
    return kUserLaunchShellRefused;
  }
  const char* why = !SameTokenUser(&own, &theirs) ? "runs as another user"
                    : own.session != theirs.session ? "runs in another session"
                    : theirs.elevated              ? "runs elevated"
                                                   : nullptr;
  if (!why) return kUserLaunchStarted;
  NLOG_W("launch", "the desktop shell %s: nothing is started for the user", why);
  return kUserLaunchShellRefused;
}

// The process behind the shell window, opened to start processes under it; null with the reason in
// verdict when there is none that may be used.
HANDLE OpenUserShell(NUserLaunch* verdict) {
  *verdict = kUserLaunchNoShell;
  HWND window = GetShellWindow();
  DWORD pid = 0;
  if (!window || !GetWindowThreadProcessId(window, &pid) || pid == 0 || pid == GetCurrentProcessId()) return nullptr;
  HANDLE shell = OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!shell) return nullptr;
  // Held now, the process keeps its id; before it was opened, the shell could have ended and left its id
  // to another process. The window must still be the shell's and still belong to that id.
  DWORD again = 0;
  if (GetShellWindow() != window || !GetWindowThreadProcessId(window, &again) || again != pid) {
    NLOG_W("launch", "the shell window changed hands while it was looked up");
    *verdict = kUserLaunchShellRefused;
  } else {
    *verdict = JudgeShellToken(shell);
  }
  if (*verdict != kUserLaunchStarted) {
    CloseHandle(shell);
    return nullptr;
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

NUserLaunch StartForUser(const wchar_t* application, const wchar_t* commandLine, u32* pid) {
  if (!application || !commandLine) return kUserLaunchFailed;
  wchar_t* line = CopyOf(commandLine);  // CreateProcessW may write into the command line
  if (!line) return kUserLaunchFailed;
  PROCESS_INFORMATION process = {};
  NUserLaunch result = kUserLaunchFailed;
  if (OsProcessElevated()) {
    HANDLE shell = OpenUserShell(&result);
    if (shell) {
      result = StartUnder(shell, application, line, &process) ? kUserLaunchStarted : kUserLaunchFailed;
      CloseHandle(shell);
    }
  } else {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    bool started = CreateProcessW(application, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    result = started ? kUserLaunchStarted : kUserLaunchFailed;
  }
  MemFree(line);
  if (result != kUserLaunchStarted) return result;
  if (pid) *pid = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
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
  bool started = StartForUser(explorer, line, nullptr) == kUserLaunchStarted;
  MemFree(line);
  return started ? 33 : 0;
}
