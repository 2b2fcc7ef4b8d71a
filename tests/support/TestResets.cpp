#include "TestResets.h"

#include "NClasses/NDnsResolver.h"
#include "NClasses/NMutex.h"

void DnsClearCacheForTests() {
  NDnsResolver* resolver = DnsResolverGet();
  if (!resolver) return;
  NMutexScope scope(&resolver->cacheLock);
  for (NDnsCacheSlot& slot : resolver->cache) slot.expiry = 0;
}

void DnsSetLookupForTests(NDnsLookupFn lookup) {
  NDnsResolver* resolver = DnsResolverGet();
  if (resolver) __atomic_store_n(&resolver->lookup, lookup ? lookup : GetAddrInfoList, __ATOMIC_RELEASE);
}
