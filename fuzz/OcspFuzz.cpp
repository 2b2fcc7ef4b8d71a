// A stapled OCSP response from the input, checked against a fixed certificate, issuer and time; and the
// responderID test on the same bytes. The outputs must stay within their ranges.
#include <stdint.h>
#include <stdlib.h>

#include "../tests/tls/data/CertFixtures.h"
#include "tls/NOcsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const NCertFixture* leaf = FindCertFixture("ocsp-leaf");
  static const NCertFixture* ca = FindCertFixture("ocsp-ca");
  if (!leaf || !ca) abort();
  const u8 now[] = "20300102000000";
  i32 status, detail;
  bool ok = OcspVerifyResponse(data, static_cast<i32>(size), leaf->der, leaf->length, ca->der, ca->length, now,
                               &status, &detail);
  if (ok != (detail == OcspDetailOk) || detail < 0 || detail > 5) abort();
  if (ok ? status < 0 || status > 2 : status != -1) abort();
  if (size > 1) OcspResponderMatches(data[0], data + 1, static_cast<i32>(size - 1), ca->der, ca->length);
  u8 digest[64];
  if (size > 1) {
    i32 oidLen = data[0] % 12;
    if (static_cast<size_t>(oidLen) < size - 1) {
      i32 n = OcspCertIdHash(data + 1, oidLen, data, static_cast<i32>(size), digest);
      if (n != 0 && n != 20 && n != 32 && n != 48 && n != 64) abort();
    }
  }
  return 0;
}
