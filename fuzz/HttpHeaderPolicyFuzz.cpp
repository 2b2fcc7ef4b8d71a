// The header-policy parsers: Strict-Transport-Security, Alt-Svc (parsed and stored), Content-Length and
// whole header blocks.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "net/NAltSvcCache.h"
#include "net/NHttpHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  i64 age = 0;
  u8 sub = 0;
  ParseStsValue(in.data(), static_cast<i32>(in.size()), &age, &sub);
  // An age of -1 is the lowest accepted, and sub may be set only beside an age of zero or more: -1
  // with sub 1 traps, 0 with sub 1 passes.
  if (age < -1 || (sub && age < 0)) __builtin_trap();
  i64 length = 0;
  ParseContentLengthValue(in.data(), static_cast<i32>(in.size()), &length);
  NHttpResponse r;
  HttpResponseInit(&r);
  u8 bad = 0, conflict = 0;
  ParseResponseHeaders(in.data(), static_cast<i32>(in.size()), &r, &bad, &conflict);
  HttpResponseDestroy(&r);
  // The store call takes a C string without a length, so text holding a zero byte would be cut
  // short there.
  if (in.find('\0') == std::string::npos) {
    NAltSvcCache* cache = static_cast<NAltSvcCache*>(malloc(sizeof(NAltSvcCache)));
    AltSvcCacheInit(cache);
    AltSvcCacheStore(cache, "origin.example", 443, in.c_str(), 1000);
    // Both start as null strings so that the releases below have valid values even when the lookup
    // finds nothing.
    NString proto = StringNull(), host = StringNull();
    u16 port = 0;
    AltSvcCacheLookup(cache, "origin.example", 443, "h2", &proto, &host, &port, 1000);
    StringRelease(&proto);
    StringRelease(&host);
    AltSvcCacheDestroy(cache);
    free(cache);
  }
  return 0;
}
