// fuzz-option: link:zptidy_app
// Uninstall and startup command lines from the registry, as the executable extraction and the
// uninstaller resolution read them. Beyond memory safety: a resolved executable is always a file the
// probe confirmed, given by its full path or found in the system folder, and never a relative path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "CommandExePath.h"
#include "InstalledApps.h"
#include "NClasses/NRuntime.h"

namespace {
// Every path whose length is odd "exists".
bool OddIsFile(void*, const char* path) { return strlen(path) % 2 == 1; }
bool OddProbe(const char* path, void*) { return strlen(path) % 2 == 1; }
NString SystemFile(void*, const char* name) {
  NString path = StringFromCStr("C:\\Windows\\system32\\");
  StringAppendCStr(&path, name);
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 14) return 0;
  NString command = StringFromData(data, static_cast<i32>(size));
  NString exe = ExePathOfCommand(StringData(&command), OddProbe, nullptr);
  if (StringLength(&exe) > StringLength(&command)) abort();
  StringRelease(&exe);
  NLaunchProbe probe = {nullptr, OddIsFile, SystemFile};
  NString params = StringNull();
  if (ResolveUninstallCommand(StringData(&command), &probe, &exe, &params)) {
    const char* e = StringData(&exe);
    bool system = strncmp(e, "C:\\Windows\\system32\\", 20) == 0;
    bool full = (e[0] && e[1] == ':' && (e[2] == '\\' || e[2] == '/')) || ((e[0] == '\\' || e[0] == '/') && (e[1] == '\\' || e[1] == '/'));
    if (!system && (!full || !OddIsFile(nullptr, e))) abort();
  }
  StringRelease(&exe);
  StringRelease(&params);
  StringRelease(&command);
  return 0;
}
