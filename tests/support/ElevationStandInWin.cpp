/*
 * Replaces the program's import of GetTokenInformation with a function that answers TokenElevation
 * from a flag and hands other queries to the system. The import is patched on the first call of
 * SetElevationForTests; later calls only change the flag.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "ElevationStandIn.h"
#include "ImportPatch.h"

namespace {

typedef BOOL(WINAPI* GetTokenInformationFn)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

GetTokenInformationFn g_system;
volatile LONG g_elevated;  // answered for TokenElevation once installed

BOOL WINAPI StandInGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size,
                                       PDWORD needed) {
  if (kind != TokenElevation) return g_system(token, kind, out, size, needed);
  // Reported even when the call fails, so a caller may first ask for the size with a null buffer.
  if (needed) *needed = sizeof(TOKEN_ELEVATION);
  if (!out || size < sizeof(TOKEN_ELEVATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  LONG elevated = InterlockedCompareExchange(&g_elevated, 0, 0);
  static_cast<TOKEN_ELEVATION*>(out)->TokenIsElevated = static_cast<DWORD>(elevated);
  return TRUE;
}

}  // namespace

void SetElevationForTests(bool elevated) {
  InterlockedExchange(&g_elevated, elevated ? 1 : 0);
  static std::once_flag once;
  std::call_once(once, [] {
    g_system = reinterpret_cast<GetTokenInformationFn>(PatchImport(
        "advapi32.dll", "GetTokenInformation", reinterpret_cast<void*>(StandInGetTokenInformation)));
  });
  // Going on would test the real elevation under the name of the one asked for.
  if (!g_system) {
    fprintf(stderr, "the elevation stand-in could not be installed\n");
    abort();
  }
}
