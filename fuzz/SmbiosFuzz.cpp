// fuzz-option: link:zptidy_app
// The SMBIOS walk on arbitrary firmware answers: every structure and string read stays inside the bytes.
#include <stdint.h>
#include <stdlib.h>

#include "NClasses/NRuntime.h"
#include "Smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 20) return 0;
  NSmbiosInfo info;
  SmbiosInfoInit(&info);
  bool ok = ParseSmbios(data, static_cast<u32>(size), &info);
  if (ok != (size > 7)) abort();
  if (StringLength(&info.uuid) != 0 && StringLength(&info.uuid) != 36) abort();
  SmbiosInfoRelease(&info);
  return 0;
}
