// Stands in for a running application: stays alive until the event named by its first argument is set
// (or two minutes pass, so a failed test never leaves it behind for long).
#include <windows.h>
#include <shellapi.h>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (!e) return 3;
  WaitForSingleObject(e, 120000);
  CloseHandle(e);
  return 0;
}
