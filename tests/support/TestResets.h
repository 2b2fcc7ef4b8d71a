// Resets of process-wide state for test programs that run many cases in one process. They live with
// the tests, not in the product: a shipped program has no way to call them.
#pragma once

// Forgets every answer the resolver has cached.
void DnsClearCacheForTests();
