// Started once per test session in the Wine prefix, with its output sent nowhere, it keeps two things
// alive that test processes would otherwise start themselves:
// - a COM client: Wine's RPC service exits a few seconds after its last client goes away and takes about
//   ten seconds to come back, which every test process that starts COM would pay;
// - the desktop process, which the first window of the session starts: started from a test, it inherits
//   that test's output pipe and CTest then waits for it until the test times out.
#include <objbase.h>
#include <windows.h>

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HWND window = CreateWindowExW(0, L"STATIC", L"keeper", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  if (window) DestroyWindow(window);
  Sleep(INFINITE);
  return 0;
}
