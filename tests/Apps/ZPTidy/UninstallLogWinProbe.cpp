// Stands in for an uninstaller: appends its own path and its command line to the file named by
// ZP_PROBE_LOG, then sets the event named by ZP_PROBE_EVENT so the test knows it ran.
#include <windows.h>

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
  if (GetEnvironmentVariableW(L"ZP_PROBE_EVENT", event, 256)) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, event);
    if (e) {
      SetEvent(e);
      CloseHandle(e);
    }
  }
  return 0;
}
