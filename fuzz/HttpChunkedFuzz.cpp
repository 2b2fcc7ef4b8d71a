// The chunked body decoder: any bytes after a fixed chunked head, in odd-sized pieces.
#include <stdint.h>

#include <string>

#include "net/NHttpClient.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string msg = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The explicit length keeps zero bytes from the input, where a C-string append would stop at the
  // first one.
  msg.append(reinterpret_cast<const char*>(data), size);
  static const u8 kSplits[] = {1, 7, 3, 250};
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  // Equals the largest input let in above; each chunk also spends bytes on its size line, so a
  // decoded body stays below this.
  c.maxBody = 1 << 20;
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, msg.data(), static_cast<i32>(msg.size()));
  src.splits = kSplits;
  src.splitCount = 4;
  NHttpResponse r;
  HttpResponseInit(&r);
  bool close = false;
  ReadHttpResponse(&c, &src.base, &r, 0, &close, "GET");
  HttpResponseDestroy(&r);
  HttpClientDestroy(&c);
  return 0;
}
