// The order of the server's first TLS 1.2 flight (ServerHello, Certificate, ServerKeyExchange, an
// optional CertificateRequest, ServerHelloDone), kept apart from the handshake so that it can be checked
// (and fuzzed) without a connection.
#include "tls/NTls12.h"
#include "tls/NTlsCodec.h"

#include <string.h>

void Tls12FlightOrderInit(NTls12FlightOrder* order) { memset(order, 0, sizeof(*order)); }

bool Tls12FlightAccept(NTls12FlightOrder* order, u8 type, i32 bodyLength) {
  if (order->done) return false;
  bool ok = false;
  switch (type) {
    case 2:
      ok = !order->hello;
      break;
    case 11:
      ok = order->hello && !order->certificate;
      break;
    case 12:
      ok = order->certificate && !order->keyExchange;
      break;
    case 13:
      ok = order->keyExchange && !order->request;
      break;
    case 14:
      ok = order->keyExchange && bodyLength == 0;
      break;
    default:
      return false;
  }
  if (!ok) return false;
  order->hello = 1;
  order->certificate |= type == 11;
  order->keyExchange |= type == 12;
  order->request |= type == 13;
  order->done |= type == 14;
  return true;
}

i32 TlsWalkServerFlight12(const u8* data, i32 length, i32* doneAt) {
  NTls12FlightOrder order;
  Tls12FlightOrderInit(&order);
  *doneAt = -1;
  for (i32 at = 0; length - at >= 4;) {
    i32 n = static_cast<i32>(TlsGet24(data + at + 1));
    if (length - at - 4 < n) return 0;
    if (!Tls12FlightAccept(&order, data[at], n)) return -1;
    if (order.done) {
      *doneAt = at;
      return 1;
    }
    at += 4 + n;
  }
  return 0;
}
