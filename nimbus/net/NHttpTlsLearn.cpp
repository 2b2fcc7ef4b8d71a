/*
 * Passes what an answer says about its host on to the client's stores, skipping the host policies
 * when verification is off.
 */
#include "NHttpTlsLearn.h"

#include "NClasses/NClock.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"
#include "NHttpPolicy.h"

void HttpTlsLearn(NHttpClient* c, const char* host, u16 port, const char* target, const NHttpResponse* r) {
  if (!c->tlsInsecure) {
    // A max-age of 0 is passed on too; only a negative value is skipped.
    if (r->hstsMaxAge >= 0) HstsStoreFromResponse(c, host, r->hstsMaxAge, r->hstsIncludeSubdomains);
    if (c->altSvcOn) {
      NString value = StringNull();
      FindHeaderValue(r, &value, "Alt-Svc");
      NAltSvcCache* cache = StringIsEmpty(&value) ? nullptr : GetAltSvcCache(c);
      if (cache) AltSvcCacheStore(cache, host, port, StringData(&value), NowUnixSeconds());
      StringRelease(&value);
    }
  }
  StoreResponseCookies(c, r, host, target, true);
}
