// Resets and stand-ins of process-wide state for test programs that run many cases in one process. They
// live with the tests, not in the product: a shipped program has no way to call them.
#pragma once
#include "NClasses/NDnsResolver.h"

// A blocking lookup: the number of addresses written (at most capacity), 0 when the name has none.
typedef i32 (*NDnsLookupFn)(const char* host, NSockAddr* out, i32 capacity);

// Forgets every answer the resolver has cached.
void DnsClearCacheForTests();
// Stands a scripted lookup in for the system's getaddrinfo, which the resolver thread calls (null
// restores the system's), so that tests resolve their own names, slowly or not at all, without a
// network. Windows only: the program's import of getaddrinfo is what is replaced.
void DnsSetLookupForTests(NDnsLookupFn lookup);
// A lookup that answers "localhost" with 127.0.0.1 and nothing else, for the servers tests start.
i32 LocalhostOnlyLookup(const char* host, NSockAddr* out, i32 capacity);
