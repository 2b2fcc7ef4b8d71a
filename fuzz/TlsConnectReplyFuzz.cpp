// The HTTP CONNECT reply reader on arbitrary replies: a granted tunnel ends inside what was read.
#include <stdint.h>
#include <stdlib.h>

#include "tls/NTlsConn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  i32 end = -1;
  i32 r = TlsParseConnectReply(data, static_cast<i32>(size), &end);
  if (r < -1 || r > 1) abort();
  if (r == 1 && (end < 16 || end > static_cast<i32>(size))) abort();
  return 0;
}
