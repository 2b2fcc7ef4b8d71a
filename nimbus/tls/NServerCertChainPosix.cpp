#include "NChainVerify.h"

// No system chain engine is used off Windows: the callers fall back to the process trust store.
i32 VerifyServerCertChain(const u8* const* certs, const i32* lens, i32 count, const char* hostUtf8) {
  (void)certs;
  (void)lens;
  (void)count;
  (void)hostUtf8;
  return -1;
}
