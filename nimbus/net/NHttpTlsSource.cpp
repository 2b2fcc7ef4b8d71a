/*
 * Lets the HTTP reader and writer work over a TLS connection through the source operations table.
 */
#include "NHttpSource.h"
#include "tls/NTlsConn.h"

namespace {

// The cast back needs base to sit at the start of NHttpTlsSource.
i32 TlsSourceRead(NHttpSource* s, void* buffer, i32 capacity, u32 timeoutMs) {
  return TlsRead(reinterpret_cast<NHttpTlsSource*>(s)->conn, static_cast<u8*>(buffer), capacity, timeoutMs);
}

// A short write counts as failure.
bool TlsSourceWrite(NHttpSource* s, const void* bytes, i32 length) {
  return TlsWrite(reinterpret_cast<NHttpTlsSource*>(s)->conn, static_cast<const u8*>(bytes), length) == length;
}

// Both places are checked because bytes the TLS layer already took off the stream no longer show
// there.
bool TlsSourceHasInput(NHttpSource* s) {
  NTlsConn* conn = reinterpret_cast<NHttpTlsSource*>(s)->conn;
  return TlsHasUnread(conn) || HttpStreamHasInput(conn->stream);
}

const NHttpSourceOps kTlsOps = {TlsSourceRead, TlsSourceWrite, TlsSourceHasInput};

}  // namespace

void HttpTlsSourceInit(NHttpTlsSource* s, NTlsConn* conn) {
  s->base.ops = &kTlsOps;
  s->conn = conn;
}
