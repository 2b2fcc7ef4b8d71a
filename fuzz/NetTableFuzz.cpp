// fuzz-option: link:zptidy_app
// The IP helper's TCP and UDP tables as the connection list reads them: arbitrary bytes, any claimed row
// count. Beyond memory safety: the reply never lists more items than the rows the bytes hold.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NClasses/NRuntime.h"
#include "NetConnections.h"

namespace {
i32 CountOf(const NString* s, const char* needle) {
  i32 n = 0;
  for (i32 at = StringFind(s, needle); at >= 0; at = StringFindFrom(s, needle, at + 1)) ++n;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size < 1 || size > 1 << 16) return 0;
  u32 split = data[0] % (size);
  NByteArray tcp = BytesFromData(data + 1, split);
  NByteArray udp = BytesFromData(data + 1 + split, static_cast<u32>(size - 1 - split));
  NString out = NetConnectionsJson(&tcp, &udp, nullptr, nullptr);
  u32 rows = (split >= 4 ? (split - 4) / 24 : 0) + (size - 1 - split >= 4 ? (size - 5 - split) / 12 : 0);
  if (CountOf(&out, "\"proto\"") > static_cast<i32>(rows)) abort();
  StringRelease(&out);
  BytesRelease(&tcp);
  BytesRelease(&udp);
  return 0;
}
