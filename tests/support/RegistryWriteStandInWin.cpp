/*
 * Replaces the program's import of RegSetValueExW once, then decides call by call whether to
 * refuse or pass on. The refused name and the count share one lock, so writes from several threads
 * are judged and counted consistently.
 */
#include <windows.h>

#include <wchar.h>

#include <mutex>
#include <string>

#include "ImportPatch.h"
#include "RegistryWriteStandIn.h"

namespace {

typedef LONG(WINAPI* RegSetValueExWFn)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);

RegSetValueExWFn g_system;
std::mutex g_lock;
std::wstring g_refused;  // empty: nothing is refused
int g_count = 0;

LONG WINAPI StandInRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null name, which means the key's default value, is passed on.
    if (!g_refused.empty() && name && _wcsicmp(name, g_refused.c_str()) == 0) {
      ++g_count;
      return ERROR_ACCESS_DENIED;
    }
  }
  return g_system(key, name, reserved, type, data, size);
}

}  // namespace

void RefuseRegistryValueWritesForTests(const wchar_t* name) {
  static std::once_flag once;
  // The import stays patched afterwards; later calls change only the name and reset the count.
  std::call_once(once, [] {
    g_system = reinterpret_cast<RegSetValueExWFn>(
        PatchImportOrAbort("advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(StandInRegSetValueExW)));
  });
  std::lock_guard<std::mutex> hold(g_lock);
  g_refused = name ? name : L"";
  g_count = 0;
}

int RegistryValueWritesRefusedForTests() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_count;
}
