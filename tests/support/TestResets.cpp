#include "TestResets.h"

#include "NClasses/NDnsResolver.h"
#include "NClasses/NMutex.h"

void DnsClearCacheForTests() {
  NDnsResolver* resolver = DnsResolverGet();
  if (!resolver) return;
  NMutexScope scope(&resolver->cacheLock);
  for (NDnsCacheSlot& slot : resolver->cache) slot.expiry = 0;
}
