// The response reader over bytes in memory. The first bytes choose the read pieces, the method, the
// delivery mode, a body limit and how the connection ends; the rest is the server's answer. A second pass reads the same answer
// whole: when both complete, bodies and statuses must agree.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/NHttpClient.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"

namespace {

bool Collect(const u8* bytes, i32 n, void* user) {
  static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), n);
  return true;
}

struct Outcome {
  bool ok;
  i32 status;
  std::string body;
};

Outcome ReadOnce(const uint8_t* data, size_t size, const u8* splits, i32 splitCount, u8 flags) {
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  c.maxBody = (flags & 4) ? 1000 : 0;
  c.headerBlockLimit = (flags & 8) ? 256 : 65536;
  c.contentDecoding = (flags & 16) ? 1 : 0;
  std::string sink;
  if (flags & 2) {
    c.onData = Collect;
    c.callbackUser = &sink;
  }
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, data, static_cast<i32>(size));
  src.splits = splits;
  src.splitCount = splitCount;
  src.endResult = (flags & 32) ? -54 : 0;  // an end without close_notify, or an orderly one
  NHttpResponse r;
  HttpResponseInit(&r);
  bool close = false;
  Outcome o;
  o.ok = ReadHttpResponse(&c, &src.base, &r, 0, &close, (flags & 1) ? "HEAD" : "GET");
  o.status = r.status;
  o.body = (flags & 2) && !sink.empty() ? sink
                                         : std::string(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
  HttpResponseDestroy(&r);
  HttpClientDestroy(&c);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  u8 flags = data[0];
  i32 splitCount = data[1] % 4;
  if (size < 2u + splitCount) return 0;
  const u8* splits = data + 2;
  data += 2 + splitCount;
  size -= 2 + splitCount;
  Outcome pieces = ReadOnce(data, size, splitCount ? splits : nullptr, splitCount, flags);
  Outcome whole = ReadOnce(data, size, nullptr, 0, flags);
  // Surplus bytes and limits can differ with the pieces only in whether a read happened; a completed
  // read of the same bytes must give the same message.
  if (pieces.ok && whole.ok && !(flags & 2) && (pieces.status != whole.status || pieces.body != whole.body))
    __builtin_trap();
  return 0;
}
