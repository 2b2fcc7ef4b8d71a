// Stands in for an uninstaller: appends its own path and its command line to the file named by
// ZP_PROBE_LOG (and, when ZP_PROBE_PARENT names a file, the id of the process it was started under to that
// one), then sets the event named by ZP_PROBE_EVENT so the test knows it ran.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>

namespace {
DWORD ParentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}
}  // namespace

int main() {
  wchar_t log[1024];
  wchar_t event[256];
  if (!GetEnvironmentVariableW(L"ZP_PROBE_LOG", log, 1024)) return 2;
  wchar_t self[1024];
  DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  char line[8192];
  int used = WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), line, 4000, nullptr, nullptr);
  line[used++] = '|';
  const wchar_t* command = GetCommandLineW();
  used += WideCharToMultiByte(CP_UTF8, 0, command, lstrlenW(command), line + used, 4000, nullptr, nullptr);
  line[used++] = '\n';
  DWORD put = 0;
  WriteFile(h, line, used, &put, nullptr);
  CloseHandle(h);
  wchar_t parentLog[1024];
  if (GetEnvironmentVariableW(L"ZP_PROBE_PARENT", parentLog, 1024)) {
    HANDLE p = CreateFileW(parentLog, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (p != INVALID_HANDLE_VALUE) {
      char text[32];
      int n = snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(ParentProcessId()));
      WriteFile(p, text, static_cast<DWORD>(n), &put, nullptr);
      CloseHandle(p);
    }
  }
  if (GetEnvironmentVariableW(L"ZP_PROBE_EVENT", event, 256)) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, event);
    if (e) {
      SetEvent(e);
      CloseHandle(e);
    }
  }
  return 0;
}
