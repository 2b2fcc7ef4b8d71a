// Child process for the key log, which reads its variable once per process: each way of reading it
// gets a process of its own. Sets SSLKEYLOGFILE to <file>, then asks for the log twice and writes one
// line; prints "elevated=<0|1> enabled=<0|1> wrote=<0|1>".
//   system <file>       as the process is (Wine runs it elevated)
//   elevated <file>     seen as an elevated process
//   unelevated <file>   seen as a standard user's process
// probe-option: link:nimbus_testsupport
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "ElevationStandIn.h"
#include "NClasses/NExitList.h"
#include "NClasses/NOs.h"
#include "NClasses/NRuntime.h"
#include "tls/NTlsKeyLog.h"

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  if (argc != 3) return 2;
  if (strcmp(argv[1], "elevated") == 0 || strcmp(argv[1], "unelevated") == 0)
    SetElevationForTests(strcmp(argv[1], "elevated") == 0);
  wchar_t file[MAX_PATH * 4];
  if (!MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, file, MAX_PATH * 4)) return 2;
  SetEnvironmentVariableW(L"SSLKEYLOGFILE", file);
  u8 random[32] = {1}, secret[48] = {2};
  bool enabled = KeyLogEnabled();
  bool wrote = KeyLogWrite("CLIENT_RANDOM", random, secret, 48);
  enabled = KeyLogEnabled() && enabled;
  printf("elevated=%d enabled=%d wrote=%d\n", OsProcessElevated() ? 1 : 0, enabled ? 1 : 0, wrote ? 1 : 0);
  fflush(stdout);
  ExitListRun();
  return 0;
}
