/*
 * Marks the resolver's cached answers expired while holding its cache lock, and answers a lookup
 * of "localhost" from a literal address with port 0.
 */
#include "TestResets.h"

#include <string.h>

#include "NClasses/NDnsResolver.h"
#include "NClasses/NMutex.h"
#include "NClasses/NSocket.h"

void DnsClearCacheForTests() {
  NDnsResolver* resolver = DnsResolverGet();
  if (!resolver) return;
  NMutexScope scope(&resolver->cacheLock);
  for (NDnsCacheSlot& slot : resolver->cache) slot.expiry = 0;
}

i32 LocalhostOnlyLookup(const char* host, NSockAddr* out, i32 capacity) {
  if (capacity < 1 || strcmp(host, "localhost") != 0) return 0;
  ParseSockAddr(out, "127.0.0.1", 0);
  return 1;
}
