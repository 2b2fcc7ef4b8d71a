// Application data over an established NTlsConn: protected records in both directions, the alerts and
// post-handshake messages met while reading, and the closing alert.
#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NWipe.h"
#include "tls/NTls12.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsHandshake13.h"
#include "tls/NTlsRecord.h"
#include "tls/NTlsTickets.h"

namespace {

// The sequence number forms part of each record's nonce, so OpenRecord and the TLS 1.2 side of
// SealRecord stop at this value rather than let the counter wrap to 0 and repeat a nonce under the
// same key.
constexpr u64 kSeqExhausted = ~0ull;
// The most bytes held for post-handshake messages, counting those kept from earlier records.
constexpr i32 kMaxPending = 1048576;
constexpr i32 kTls12MaxRecord = 18432;
constexpr i32 kAlertFatal = kTlsReadAlert;

// Gives out at most length bytes and keeps the rest for the next TlsRead: with 100 bytes held and
// a buffer of 60, two calls return 60 and then 40, and the second resets both marks. Callers come
// here only with unread plaintext, since a result of 0 would read as a clean close.
i32 HandOut(NTlsConn* conn, u8* buffer, i32 length) {
  i32 left = conn->plaintextLength - conn->plaintextOffset;
  i32 n = length < left ? length : left;
  memcpy(buffer, BytesData(&conn->plaintext) + conn->plaintextOffset, static_cast<size_t>(n));
  conn->plaintextOffset += n;
  if (conn->plaintextOffset == conn->plaintextLength) conn->plaintextOffset = conn->plaintextLength = 0;
  return n;
}

// Post-handshake messages of a TLS 1.3 record: 1 to go on reading, a negative result to return.
i32 OnHandshakeBytes(NTlsConn* conn, const u8* data, i32 length) {
  i32 pending = static_cast<i32>(BytesSize(&conn->pendingHandshake));
  if (pending + length > kMaxPending) return kAlertFatal;
  NByteArray joined = BytesZeroed(static_cast<u32>(pending + length));
  if (static_cast<i32>(BytesSize(&joined)) != pending + length) return -1;
  memcpy(BytesChars(&joined), BytesData(&conn->pendingHandshake), static_cast<size_t>(pending));
  memcpy(BytesChars(&joined) + pending, data, static_cast<size_t>(length));
  const u8* p = BytesData(&joined);
  i32 total = pending + length, at = 0;
  i32 result = 1;
  while (total - at >= 4 && result == 1) {
    i32 n = static_cast<i32>(TlsGet24(p + at + 1));
    // 0xFFFFC plus the 4-byte header is exactly kMaxPending, so a longer message could never be
    // gathered whole.
    if (n > 0xFFFFC) {
      result = kAlertFatal;
      break;
    }
    // The message goes on in a later record: at stays on its header, and the tail from there is
    // kept below.
    if (total - at - 4 < n) break;
    // Type 4 is NewSessionTicket, passed with its header and with no effect on the result; type 24
    // is KeyUpdate, passed as the body alone. A refused KeyUpdate or another type is fatal.
    if (p[at] == 4) TlsOnNewSessionTicket(conn, p + at, n + 4);
    else if (p[at] != 24 || !TlsOnKeyUpdate(conn, p + at + 4, n)) result = kAlertFatal;
    at += 4 + n;
  }
  BytesSecureClear(&conn->pendingHandshake);
  BytesRelease(&conn->pendingHandshake);
  if (result == 1) conn->pendingHandshake = BytesFromData(p + at, static_cast<u32>(total - at));
  BytesSecureClear(&joined);
  BytesRelease(&joined);
  // The data came from the plaintext buffer, so the marks are cleared to keep handshake bytes from
  // being handed out as application data.
  conn->plaintextOffset = conn->plaintextLength = 0;
  return result;
}

// TLS 1.2 shows the record type in the clear header, while TLS 1.3 yields it only on decryption.
// The read sequence advances only after a record opens. out must be the start of conn->plaintext,
// whose size bounds the TLS 1.2 output.
bool OpenRecord(NTlsConn* conn, u8* record, i32 length, u8* out, i32* outLength, u8* type) {
  if (conn->tls12) {
    if (conn->tls12ReadSeq == kSeqExhausted) return false;
    *type = record[0];
    i32 n = Tls12OpenRecord(conn->tls12ReadKey, conn->tls12KeyLength, conn->tls12ReadIv, conn->tls12ReadSeq, *type,
                            0x0303, record + 5, length - 5, out, static_cast<i32>(BytesSize(&conn->plaintext)));
    if (n < 0) return false;
    *outLength = n;
    ++conn->tls12ReadSeq;
    return true;
  }
  if (conn->readSeq == kSeqExhausted) return false;
  bool ok = TlsOpenRecordInPlace(conn->suite, conn->serverAppKey, conn->serverAppIv, conn->readSeq, record, length,
                                 outLength, type);
  // Opening in place leaves the plaintext behind the 5-byte header; it is copied out before the
  // caller consumes the record.
  if (ok && *outLength > 0) memcpy(out, record + 5, static_cast<size_t>(*outLength));
  if (ok) ++conn->readSeq;
  return ok;
}

// One sealed record of application data or an alert, written whole.
i32 SealRecord(NTlsConn* conn, u8 type, const u8* data, i32 length, u8* out) {
  if (conn->tls12) {
    if (conn->tls12WriteSeq == kSeqExhausted) return -1;
    i32 n = Tls12SealRecord(conn->tls12WriteKey, conn->tls12KeyLength, conn->tls12WriteIv, conn->tls12WriteSeq, type,
                            0x0303, data, length, out + 5);
    if (n < 0) return -1;
    // The number is spent once the record is sealed, even if sending then fails, so no second
    // record is sealed under the same nonce.
    ++conn->tls12WriteSeq;
    out[0] = type;
    out[1] = out[2] = 3;
    TlsPut16(out + 3, static_cast<u32>(n));
    return n + 5;
  }
  i32 n = 0;
  if (!SealHandshakeRecord(conn, conn->clientAppKey, conn->clientAppIv, conn->writeSeq, type, data, length, out, &n))
    return -1;
  ++conn->writeSeq;
  return n;
}

i32 WriteRecord(NTlsConn* conn, const u8* data, i32 length) {
  if (!data || length < 1 || length > kTlsMaxPlaintext || !conn->connected || !conn->stream || conn->closed) return -1;
  // The 64 extra bytes leave room for the header and what sealing adds.
  u8* out = static_cast<u8*>(MemAlloc(static_cast<u64>(length) + 64));
  if (!out) return -1;
  i32 n = SealRecord(conn, 23, data, length, out);
  bool ok = n > 0 && TcpWriteAll(conn->stream, out, n) == n;
  MemFree(out);
  return ok ? length : -1;
}

}  // namespace

namespace {

// Reads records until one carries application data, the peer closes, or something fails.
i32 ReadRecords(NTlsConn* conn, u8* buffer, i32 length) {
  for (;;) {
    u8 recordType;
    i32 recordLength;
    i32 r = TlsReadRecord(conn, conn->tls12 ? kTls12MaxRecord : kTls13MaxCiphertext, &recordType, &recordLength);
    // An end of the stream without close_notify may have cut the data short: never a clean end.
    if (r == 0) return kTlsReadCutOff;
    if (r != 1) return r;
    // Must come before OpenRecord, which writes into this buffer; the plaintext is never longer
    // than the record.
    if (!TlsGrowBuffer(&conn->plaintext, 0, recordLength > 4096 ? recordLength : 4096)) return -1;
    u8 type = 0;
    i32 n = 0;
    bool opened = OpenRecord(conn, BytesChars(&conn->recvBuffer), recordLength + 5, BytesChars(&conn->plaintext), &n,
                             &type);
    // Consumed only now because the record was decrypted from recvBuffer, and also when opening
    // failed.
    TlsConsumeReceived(conn, recordLength + 5);
    if (!opened) {
      conn->closed = 1;
      return kAlertFatal;
    }
    const u8* p = BytesData(&conn->plaintext);
    if (type == 21) {
      bool warning = n == 2 && p[0] == 1;
      // An alert is a level and a description. TLS 1.2 skips warnings other than close_notify (0);
      // TLS 1.3 skips only user_canceled (90), at either level. So {1, 0} ends both versions
      // cleanly, while {2, 0} is clean in TLS 1.3 and fatal in TLS 1.2.
      if (conn->tls12 ? warning && p[1] != 0 : n == 2 && p[1] == 90) continue;
      conn->closed = 1;
      bool closeNotify = n == 2 && p[1] == 0 && (!conn->tls12 || warning);
      return closeNotify ? 0 : kAlertFatal;
    }
    if (conn->tls12) {
      // Handshake records are dropped here too, so a TLS 1.2 renegotiation request gets no answer.
      if (type != 23 || n == 0) continue;
    } else if (type == 22) {
      i32 h = OnHandshakeBytes(conn, p, n);
      if (h != 1) return h;
      continue;
    } else if (type != 23) {
      return kAlertFatal;
    } else if (BytesSize(&conn->pendingHandshake) > 0) {
      // Application data may not come between the fragments of one handshake message.
      return kAlertFatal;
    } else if (n == 0) {
      // An empty record is legal, but returning its 0 would look like the peer's close.
      continue;
    }
    conn->plaintextOffset = 0;
    conn->plaintextLength = n;
    return HandOut(conn, buffer, length);
  }
}

}  // namespace

// Returns a positive count, 0 after a close_notify, or a negative result. Plaintext left from an
// earlier record is served first, without touching the stream or the deadline.
i32 TlsRead(NTlsConn* conn, u8* buffer, i32 length, u32 timeoutMs) {
  if (!conn || !buffer || length <= 0 || !conn->connected || !conn->stream || conn->closed) return -1;
  if (conn->plaintextLength > conn->plaintextOffset) return HandOut(conn, buffer, length);
  // One limit for the call: tickets, empty records or warnings trickling in do not restart it.
  u64 saved = TlsDeadlineBegin(conn, timeoutMs);
  i32 r = ReadRecords(conn, buffer, length);
  conn->deadline = saved;
  return r;
}

// A closed connection counts as unread too, as do raw bytes not yet opened and a partial handshake
// message.
bool TlsHasUnread(const NTlsConn* conn) {
  return conn->closed || conn->plaintextLength > conn->plaintextOffset || conn->recvLength > 0 ||
         BytesSize(&conn->pendingHandshake) > 0;
}

// Sends one record per kTlsMaxPlaintext piece. If a later piece fails, the bytes of the earlier
// ones are returned, so a short count must be handled as well as -1.
i32 TlsWrite(NTlsConn* conn, const u8* data, i32 length) {
  if (!conn || !data || length <= 0) return -1;
  i32 sent = 0;
  while (sent < length) {
    i32 n = length - sent < kTlsMaxPlaintext ? length - sent : kTlsMaxPlaintext;
    if (WriteRecord(conn, data + sent, n) != n) return sent > 0 ? sent : -1;
    sent += n;
  }
  return sent;
}

void TlsClose(NTlsConn* conn) {
  if (!conn) return;
  bool wasClosed = conn->closed;
  conn->closed = 1;
  if (conn->stream) {
    if (conn->connected && !wasClosed) {
      static const u8 kCloseNotify[2] = {1, 0};
      u8 record[64];
      // Sealed directly because WriteRecord refuses a closed connection and sends only application
      // data.
      i32 n = SealRecord(conn, 21, kCloseNotify, 2, record);
      if (n > 0) TcpWrite(conn->stream, record, n);
    }
    TcpStreamClose(conn->stream);
    TcpStreamDestroy(conn->stream);
    MemFree(conn->stream);
    // With the pointer null, a second call skips the alert and the teardown.
    conn->stream = nullptr;
  }
  // Wiped only after the closing alert, which needs the write keys.
  TlsWipeSecrets(conn);
  BytesSecureClear(&conn->pendingHandshake);
  BytesRelease(&conn->pendingHandshake);
  BytesSecureClear(&conn->plaintext);
  conn->plaintextOffset = conn->plaintextLength = 0;
  BytesSecureClear(&conn->recvBuffer);
  conn->recvLength = 0;
}
