// Resets and stand-ins of process-wide state for test programs that run many cases in one process. They
// live with the tests, not in the product: a shipped program has no way to call them.
#pragma once
#include "NClasses/NDnsResolver.h"

// Forgets every answer the resolver has cached.
void DnsClearCacheForTests();
// Stands a scripted lookup in for the system's in the resolver thread (null restores the system's), so
// that tests resolve their own names, slowly or not at all, without a network.
void DnsSetLookupForTests(NDnsLookupFn lookup);
// A lookup that answers "localhost" with 127.0.0.1 and nothing else, for the servers tests start.
i32 LocalhostOnlyLookup(const char* host, NSockAddr* out, i32 capacity);
