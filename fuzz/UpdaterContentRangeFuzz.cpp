// The Content-Range check of a resumed download: any text, with the offset taken from the first bytes.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/NUpdaterDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  i64 offset = (static_cast<i64>(data[0]) << 8 | data[1]) * 1000;
  std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
  i64 total = 0;
  if (ParseResumeContentRange(value.c_str(), offset, &total) && total < -1) __builtin_trap();
  return 0;
}
