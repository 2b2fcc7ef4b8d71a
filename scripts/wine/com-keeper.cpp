// Keeps one COM client alive in the test Wine prefix. Wine's RPC service exits a few seconds after its
// last client goes away and takes about ten seconds to come back, which every test process that starts
// COM or creates a window would otherwise pay.
#include <objbase.h>
#include <windows.h>

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Sleep(INFINITE);
  return 0;
}
