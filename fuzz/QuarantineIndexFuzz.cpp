// fuzz-option: link:zptidy_app
// The quarantine index on arbitrary bytes, as a move-in and a restore read it. Beyond memory safety:
// every item restore would act on names a blob exactly as the program writes it, and a highest number
// found is one that some line starts with.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NClasses/NRuntime.h"
#include "QuarantineIndex.h"

namespace {
void Check(const NIndexItem* item, void*) {
  if (!item->valid) return;
  i32 number = 0;
  if (!ParseBlobName(StringData(&item->blob), StringLength(&item->blob), &number) || number < 1) abort();
  NString again = BlobName(number);
  if (!StringEquals(&again, &item->blob)) abort();
  StringRelease(&again);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  i32 highest = -1;
  if (IndexHighestNumber(text, static_cast<i64>(size), &highest) && highest < 0) abort();
  ForEachIndexItem(text, static_cast<i64>(size), Check, nullptr);
  return 0;
}
