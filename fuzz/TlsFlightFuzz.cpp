// The order walks over a server's encrypted TLS 1.3 flight and its first TLS 1.2 flight, and the TLS 1.2
// server message readers, on arbitrary bytes: positions found must lie inside the input and follow the
// required order.
#include <stdint.h>
#include <stdlib.h>

#include "tls/NTls12.h"
#include "tls/NTlsHandshake13.h"

namespace {

void Inside(const uint8_t* begin, size_t size, const u8* p, i32 n) {
  if (n < 0 || (n > 0 && (p < begin || p + n > begin + size))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  i32 n = static_cast<i32>(size);
  NTlsServerFlight f;
  i32 r = TlsWalkServerFlight(data, n, &f);
  if (r == 1) {
    const i32* parts[] = {f.encryptedExtensions, f.certificateRequest, f.certificate, f.certificateVerify, f.finished};
    for (const i32* p : parts)
      if (p[1] > 0) Inside(data, size, data + p[0], p[1]);
    if (f.encryptedExtensions[1] == 0 || (f.certificate[1] == 0) != (f.certificateVerify[1] == 0)) abort();
    if (f.finished[0] < f.encryptedExtensions[0]) abort();
  }
  i32 doneAt;
  if (TlsWalkServerFlight12(data, n, &doneAt) == 1) {
    // A complete flight starts with ServerHello and ends at an empty ServerHelloDone inside the input.
    if (size < 8 || data[0] != 2 || doneAt < 4 || doneAt + 4 > n || data[doneAt] != 14 || data[doneAt + 1] ||
        data[doneAt + 2] || data[doneAt + 3])
      abort();
  }
  u8 random[32];
  u16 suite, curve, scheme;
  ParseServerHello12(data, n, random, &suite);
  const u8 *a, *b, *c;
  i32 al, bl, cl;
  if (ParseCertificate12(data, n, &a, &al)) Inside(data, size, a, al);
  if (ParseServerKeyExchange12(data, n, &curve, &a, &al, &scheme, &b, &bl, &c, &cl)) {
    Inside(data, size, a, al);
    Inside(data, size, b, bl);
    Inside(data, size, c, cl);
  }
  if (ParseCertificateRequest12(data, n, &a, &al, &b, &bl)) {
    Inside(data, size, a, al);
    Inside(data, size, b, 2 * bl);
  }
  return 0;
}
