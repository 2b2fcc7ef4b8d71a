// Started once per test session in the Wine prefix, it keeps two things alive that test processes would
// otherwise start themselves:
// - a COM client: Wine's RPC service exits a few seconds after its last client goes away and takes about
//   ten seconds to come back, which every test process that starts COM would pay;
// - the desktop process, which the first window of the session starts: started from a test, it inherits
//   that test's output pipe and CTest then waits for it until the test times out; and programs that make
//   windows while it is still coming up fail to make them.
// It says "ready" on its standard output once it has made a window (the desktop is then up), and the
// session's start waits for that line before any test runs.
#include <objbase.h>
#include <stdio.h>
#include <windows.h>

static void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(lstrlenA(text)), &written, nullptr);
}

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HWND window = CreateWindowExW(0, L"STATIC", L"keeper", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  if (!window) {
    char line[96];
    snprintf(line, sizeof line, "no window could be made (error %lu)\n", GetLastError());
    Say(line);
    return 1;
  }
  DestroyWindow(window);
  Say("ready\n");
  // Nothing more is written: the output may have no reader from here on.
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  Sleep(INFINITE);
  return 0;
}
