// The order of the server's encrypted TLS 1.3 flight, walked over the collected handshake bytes alone
// so that it can be checked (and fuzzed) without a connection.
#include <string.h>

#include "tls/NTlsCodec.h"
#include "tls/NTlsHandshake13.h"

i32 TlsWalkServerFlight(const u8* data, i32 length, NTlsServerFlight* out) {
  memset(out, 0, sizeof(*out));
  bool ee = false, cr = false, cert = false, cv = false;
  for (i32 at = 0; length - at >= 4;) {
    i32 n = static_cast<i32>(TlsGet24(data + at + 1));
    if (length - at - 4 < n) return 0;
    u8 type = data[at];
    i32* slot = nullptr;
    switch (type) {
      case 8:
        if (ee || cr || cert || cv) return -1;
        ee = true;
        slot = out->encryptedExtensions;
        break;
      case 13:
        if (!ee || cr || cert || cv) return -1;
        cr = true;
        slot = out->certificateRequest;
        break;
      case 11:
        if (!ee || cert || cv) return -1;
        cert = true;
        slot = out->certificate;
        break;
      case 15:
        if (!cert || cv) return -1;
        cv = true;
        slot = out->certificateVerify;
        break;
      case 20:
        if (!ee || cert != cv) return -1;
        out->finished[0] = at;
        out->finished[1] = n + 4;
        return 1;
      default:
        break;
    }
    if (slot) {
      slot[0] = at;
      slot[1] = n + 4;
    }
    at += 4 + n;
  }
  return 0;
}
