// fuzz-option: link:zptidy_app
// The registry backup on arbitrary bytes, as restore reads it: every line parsed, every data text decoded
// into the fixed buffer, every record judged against what the program itself writes.
#include <stdint.h>
#include <stdlib.h>

#include "NClasses/NRuntime.h"
#include "QuarantineIndex.h"

namespace {
void Line(const char* line, i32 length, void*) {
  NRegRecord r;
  RegRecordInit(&r);
  if (ParseRegRecord(line, length, &r)) {
    if (StringLength(&r.keyPath) == 0) abort();
    u8 buffer[4096];
    i32 n = DecodeHexData(StringData(&r.dataHex), buffer, sizeof(buffer));
    if (n < -1 || n > 4096 || (n >= 0 && n * 2 != StringLength(&r.dataHex))) abort();
    IsRestorableRegRecord(&r, buffer, n);
  }
  RegRecordRelease(&r);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 20) return 0;
  ForEachLine(reinterpret_cast<const char*>(data), static_cast<i64>(size), Line, nullptr);
  return 0;
}
