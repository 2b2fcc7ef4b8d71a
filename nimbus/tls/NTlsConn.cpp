/*
 * Sets up, configures, resets and destroys the connection record, and moves raw record bytes and
 * transcript hashes for the handshake and data code. Received bytes collect at the start of
 * recvBuffer; TlsReadRecord shows the first whole record there without removing it, and
 * TlsConsumeReceived drops it once it has been used. Waits on the stream take their limit from
 * conn->deadline, which TlsDeadlineBegin sets and its caller later puts back. TlsConnInit must
 * come first, TlsResetHandshake clears one attempt but keeps the options, and TlsConnDestroy
 * releases what the record owns.
 */
#include "NTlsConn.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NWipe.h"
#include "tls/NCertParse.h"
#include "tls/NTrustKey.h"

namespace {

// Room offered to each stream read: two whole records, so bulk data takes about one read per record
// (every read is a system call, and a costly one under a compatibility layer).
constexpr i32 kReadPiece = 2 * (16384 + 256 + 5);
constexpr u32 kMaxPlainRecord = 18432;

// Clears the bytes before letting the block go, because these buffers hold handshake messages and
// decrypted data that should not linger in freed memory.
void EmptyBytes(NByteArray* a) {
  BytesSecureClear(a);
  BytesRelease(a);
}

}  // namespace

// Sizes double from 4096, so a growing buffer is seldom copied: an empty one asked for 33290 bytes
// gets 65536. Growing makes earlier pointers into the buffer stale; a failure leaves the buffer
// unchanged.
bool TlsGrowBuffer(NByteArray* buffer, i32 held, i32 needed) {
  i32 size = static_cast<i32>(BytesSize(buffer));
  if (size >= needed) return true;
  i32 next = size < 4096 ? 4096 : size;
  while (next < needed) next *= 2;
  NByteArray grown = BytesZeroed(static_cast<u32>(next));
  if (static_cast<i32>(BytesSize(&grown)) != next) return false;
  if (held > 0) memcpy(BytesChars(&grown), BytesData(buffer), static_cast<size_t>(held));
  EmptyBytes(buffer);
  *buffer = grown;
  return true;
}

void TranscriptInit(TranscriptHasher* hasher, i32 outputLength) {
  // Any length other than 48 becomes 32, so the later branches on outputLength have just two
  // cases.
  hasher->outputLength = outputLength == 48 ? 48 : 32;
  if (hasher->outputLength == 48) Sha384Init(&hasher->sha384);
  else Sha256Init(&hasher->sha256);
}

void TranscriptUpdate(TranscriptHasher* hasher, const void* data, i32 length) {
  if (hasher->outputLength == 48) Sha512Update(&hasher->sha384, data, length);
  else HashUpdate(&hasher->sha256, data, length);
}

void TranscriptUpdateBytes(TranscriptHasher* hasher, const NByteArray* message) {
  TranscriptUpdate(hasher, BytesData(message), static_cast<i32>(BytesSize(message)));
}

// Writes 32 or 48 bytes to out, by the length TranscriptInit settled, then wipes the state; the
// hasher needs TranscriptInit before it is used again.
void TranscriptHashFinish(TranscriptHasher* hasher, u8* out) {
  if (hasher->outputLength == 48) {
    Sha512Finish(&hasher->sha384);
    Sha512Output(&hasher->sha384, out, 48);
    Sha512Wipe(&hasher->sha384);
  } else {
    HashFinish(&hasher->sha256);
    memcpy(out, hasher->sha256.state, 32);
    HashWipe(&hasher->sha256);
  }
}

// Rebuilds the hash from the stored messages on each call, so it follows the hashLength in force
// at that moment. The hasher is left open: the caller may add further messages before
// TranscriptHashFinish.
void TranscriptOfConnection(const NTlsConn* conn, TranscriptHasher* hasher, bool throughFinished) {
  TranscriptInit(hasher, conn->hashLength);
  const NByteArray* parts[] = {&conn->clientHelloMsg,     &conn->serverHelloMsg, &conn->encryptedExtensionsMsg,
                               &conn->certificateRequest, &conn->certificateMsg, &conn->certificateVerifyMsg,
                               &conn->serverFinishedMsg};
  // The server Finished sits last in the table, so a count of 6 leaves out exactly that one; its
  // MAC covers the messages before it and cannot cover itself.
  i32 count = throughFinished ? 7 : 6;
  for (i32 i = 0; i < count; ++i) TranscriptUpdateBytes(hasher, parts[i]);
}

NTlsConn* TlsConnInit(NTlsConn* conn, NLoop* loop) {
  if (!conn) return nullptr;
  // Overwrites without releasing, so the memory must not hold a live connection. Fields not set
  // below, such as anchors and deadline, start as zero.
  memset(conn, 0, sizeof(*conn));
  conn->loop = loop;
  StringInit(&conn->bindAddress);
  BytesInit(&conn->clientChain);
  ClientIdentityInit(&conn->clientIdentity);
  BytesInit(&conn->certificateRequest);
  StringInit(&conn->serverName);
  conn->ocspStatus = -1;
  conn->useSystemStore = 1;
  StringInit(&conn->pins);
  conn->tls12KeyLength = 16;
  conn->hybridEnabled = 1;
  conn->suites[0] = 0x1301;
  conn->suites[1] = 0x1302;
  conn->suites[2] = 0x1303;
  conn->suiteCount = 3;
  conn->hashLength = 32;
  // TlsConnDestroy has the same list; a new byte array must be added to both.
  NByteArray* arrays[] = {&conn->clientHelloMsg,   &conn->serverHelloMsg,     &conn->encryptedExtensionsMsg,
                          &conn->certificateMsg,   &conn->certificateVerifyMsg, &conn->serverFinishedMsg,
                          &conn->recvBuffer,       &conn->pendingHandshake,   &conn->plaintext,
                          &conn->trustKeys,        &conn->pinnedKeys};
  for (NByteArray* a : arrays) BytesInit(a);
  for (NString& s : conn->alpn) StringInit(&s);
  StringInit(&conn->negotiatedAlpn);
  return conn;
}

// An inner operation can shorten the running deadline but never extend it: with 3000 ms left, a
// timeout of 5000 changes nothing and one of 1000 takes effect. The caller must write the returned
// value back to conn->deadline, or the limit stays on for later operations.
u64 TlsDeadlineBegin(NTlsConn* conn, u32 timeoutMs) {
  u64 saved = conn->deadline;
  if (timeoutMs == 0) return saved;
  u64 end = MonotonicMs() + timeoutMs;
  if (saved == 0 || end < saved) conn->deadline = end;
  return saved;
}

i64 TlsTimeLeft(const NTlsConn* conn) {
  if (conn->deadline == 0) return 0;
  u64 now = MonotonicMs();
  if (now >= conn->deadline) return -1;
  // At least 1 here, since now is below the deadline, so a set deadline is never mistaken for the
  // 0 that means no limit.
  u64 left = conn->deadline - now;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i64>(left);
}

bool TlsSendBytes(NTlsConn* conn, const void* bytes, i32 length) {
  i64 left = TlsTimeLeft(conn);
  // A wait of 0 would mean no limit: once the time is up nothing more is written.
  if (left < 0) return false;
  return TcpWriteAll(conn->stream, bytes, length, static_cast<u32>(left)) == length;
}

bool TlsWritePlainRecord(NTlsConn* conn, u8 type, const u8* data, u32 length) {
  if (!conn || !conn->stream || length > kMaxPlainRecord || (!data && length > 0)) return false;
  u8 header[5] = {type, 3, 3, static_cast<u8>(length >> 8), static_cast<u8>(length)};
  if (!TlsSendBytes(conn, header, 5)) return false;
  return length == 0 || TlsSendBytes(conn, data, static_cast<i32>(length));
}

namespace {

// Reads until the receive buffer holds `needed` bytes; each read gets what is left of the deadline, so a
// record that arrives a byte at a time still ends with it. False with the failed read's result.
bool ReadAtLeast(NTlsConn* conn, i32 needed, i32* readResult) {
  while (conn->recvLength < needed) {
    // Makes room for a full kReadPiece past what is held, even when needed is only 5, so the read
    // below cannot run past the buffer.
    i32 want = conn->recvLength + kReadPiece > needed ? conn->recvLength + kReadPiece : needed;
    // Leaves readResult alone, which is how TlsReadRecord comes to return its preset -1 for no
    // memory.
    if (!TlsGrowBuffer(&conn->recvBuffer, conn->recvLength, want)) return false;
    i64 left = TlsTimeLeft(conn);
    // A wait of 0 would mean no limit: once the time is up nothing more is read.
    i32 n = left < 0 ? kTlsReadTimedOut
                     : TcpRead(conn->stream, BytesChars(&conn->recvBuffer) + conn->recvLength, kReadPiece,
                               static_cast<u32>(left));
    if (n <= 0) {
      *readResult = n;
      return false;
    }
    conn->recvLength += n;
  }
  return true;
}

}  // namespace

// Nothing is read when the whole record is already buffered, since one read can bring in several.
// The record stays in place, so 5 + length bytes must be dropped with TlsConsumeReceived before
// the next call, or the same record comes back.
i32 TlsReadRecord(NTlsConn* conn, i32 maxLength, u8* type, i32* length) {
  if (!conn->stream) return -1;
  i32 result = -1;
  if (!ReadAtLeast(conn, 5, &result)) return result;
  const u8* h = BytesData(&conn->recvBuffer);
  i32 n = h[3] << 8 | h[4];
  // Checked before the body is awaited, so a bad length neither grows the buffer nor waits for
  // data.
  if (n < 1 || n > maxLength) return kTlsReadAlert;
  result = -1;
  // May replace the buffer's block and leave h dangling, so the type is read from the buffer again
  // afterwards.
  if (!ReadAtLeast(conn, 5 + n, &result)) return result;
  *type = BytesData(&conn->recvBuffer)[0];
  *length = n;
  return 1;
}

void TlsConsumeReceived(NTlsConn* conn, i32 count) {
  if (count >= conn->recvLength) {
    conn->recvLength = 0;
    return;
  }
  // Bytes of a following record move to the front, where TlsReadRecord expects a header: 300 held
  // and 205 dropped leaves 95 at offset 0.
  u8* p = BytesChars(&conn->recvBuffer);
  memmove(p, p + count, static_cast<size_t>(conn->recvLength - count));
  conn->recvLength -= count;
}

void TlsReport(NTlsConn* conn, i32 code, const char* text) {
  if (conn->progressCallback) conn->progressCallback(code, text ? text : "", conn->progressUser);
}

// A new secret field in NTlsConn needs its own line here; TlsResetHandshake and TlsConnDestroy
// both rely on this list.
void TlsWipeSecrets(NTlsConn* conn) {
  WipeBytes(conn->resumptionSecret, sizeof(conn->resumptionSecret));
  WipeBytes(conn->offeredPsk, sizeof(conn->offeredPsk));
  WipeBytes(conn->tls12WriteKey, sizeof(conn->tls12WriteKey));
  WipeBytes(conn->tls12ReadKey, sizeof(conn->tls12ReadKey));
  WipeBytes(conn->tls12WriteIv, sizeof(conn->tls12WriteIv));
  WipeBytes(conn->tls12ReadIv, sizeof(conn->tls12ReadIv));
  WipeBytes(conn->x25519Private, sizeof(conn->x25519Private));
  WipeBytes(conn->p256Private, sizeof(conn->p256Private));
  WipeBytes(conn->mlkemSecret, sizeof(conn->mlkemSecret));
  WipeBytes(conn->clientHsKey, sizeof(conn->clientHsKey));
  WipeBytes(conn->clientHsIv, sizeof(conn->clientHsIv));
  WipeBytes(conn->serverHsKey, sizeof(conn->serverHsKey));
  WipeBytes(conn->serverHsIv, sizeof(conn->serverHsIv));
  WipeBytes(conn->clientHsSecret, sizeof(conn->clientHsSecret));
  WipeBytes(conn->serverHsSecret, sizeof(conn->serverHsSecret));
  WipeBytes(conn->handshakeSecret, sizeof(conn->handshakeSecret));
  WipeBytes(conn->clientAppSecret, sizeof(conn->clientAppSecret));
  WipeBytes(conn->serverAppSecret, sizeof(conn->serverAppSecret));
  WipeBytes(conn->clientAppKey, sizeof(conn->clientAppKey));
  WipeBytes(conn->clientAppIv, sizeof(conn->clientAppIv));
  WipeBytes(conn->serverAppKey, sizeof(conn->serverAppKey));
  WipeBytes(conn->serverAppIv, sizeof(conn->serverAppIv));
}

void TlsResetHandshake(NTlsConn* conn) {
  if (!conn) return;
  conn->ocspStatus = -1;
  conn->resumptionReady = 0;
  conn->ticketStored = 0;
  conn->pskOffered = 0;
  conn->pskAccepted = 0;
  conn->offeredPskLength = 0;
  TlsWipeSecrets(conn);
  BytesRelease(&conn->recvBuffer);
  conn->recvLength = 0;
  EmptyBytes(&conn->encryptedExtensionsMsg);
  EmptyBytes(&conn->certificateMsg);
  EmptyBytes(&conn->certificateVerifyMsg);
  EmptyBytes(&conn->serverFinishedMsg);
  EmptyBytes(&conn->pendingHandshake);
  EmptyBytes(&conn->plaintext);
  conn->plaintextOffset = 0;
  conn->plaintextLength = 0;
  // TLS 1.3 counts records from 0 under each new key and builds the nonce from the count, so these
  // restart along with the keys wiped above.
  conn->clientHsSeq = conn->serverHsSeq = conn->writeSeq = conn->readSeq = 0;
}

// Keeps the caller's order and drops repeats and anything outside 0x1301 to 0x1303: 0x1302,
// 0x1302, 0xC02F, 0x1301 becomes 0x1302, 0x1301. With nothing left the earlier list stays in
// force.
bool TlsSetCipherSuites(NTlsConn* conn, const u16* list, i32 count) {
  if (!conn || !list || count <= 0) return false;
  u16 kept[3];
  i32 n = 0;
  for (i32 i = 0; i < count && n < 3; ++i) {
    if (list[i] < 0x1301 || list[i] > 0x1303) continue;
    bool seen = false;
    for (i32 j = 0; j < n; ++j) seen = seen || kept[j] == list[i];
    if (!seen) kept[n++] = list[i];
  }
  if (n == 0) return false;
  memcpy(conn->suites, kept, sizeof(u16) * static_cast<size_t>(n));
  conn->suiteCount = n;
  return true;
}

void TlsSetAlpn(NTlsConn* conn, const char* const* names, i32 count) {
  if (!conn) return;
  StringAssignCStr(&conn->negotiatedAlpn, "");
  for (NString& s : conn->alpn) StringAssignCStr(&s, "");
  conn->alpnCount = 0;
  if (!names) return;
  // Looks at the first four names only. Null entries are skipped without leaving a gap, so "h2",
  // null, "http/1.1" gives alpnCount 2.
  for (i32 i = 0; i < count && i < 4; ++i) {
    if (names[i]) StringAssignCStr(&conn->alpn[conn->alpnCount++], names[i]);
  }
}

const char* TlsGetAlpn(const NTlsConn* conn) { return conn ? StringData(&conn->negotiatedAlpn) : ""; }
void TlsSetInsecure(NTlsConn* conn, bool on) { conn->insecure = on ? 1 : 0; }
void TlsSetUseSystemStore(NTlsConn* conn, bool on) { conn->useSystemStore = on ? 1 : 0; }
void TlsSetPinnedKeys(NTlsConn* conn, const char* text) { StringAssignCStr(&conn->pins, text ? text : ""); }

bool TlsSetClientCert(NTlsConn* conn, const u8* chain, i32 length, const NTlsClientIdentity* identity) {
  if (!conn || !chain || length <= 0 || !identity || identity->keyType == kClientKeyNone) return false;
  NByteArray ordered;
  BytesInit(&ordered);
  // Works into a separate array, so input that fails here leaves an earlier identity as it was.
  if (!LoadClientIdentity(chain, length, identity, &ordered)) return false;
  EmptyBytes(&conn->clientChain);
  ClientIdentityWipe(&conn->clientIdentity);
  ClientIdentityCopy(&conn->clientIdentity, identity);
  // The struct copy hands the block over to the connection, so ordered must not be released here.
  conn->clientChain = ordered;
  conn->hasClientIdentity = 1;
  // An RSA identity signs only with its CRT values: recovered here once for this connection unless the
  // caller prepared them, and an identity whose key yields none is refused before any handshake.
  if (identity->keyType == kClientKeyRsa && !ClientIdentityPrepareRsa(&conn->clientIdentity)) {
    EmptyBytes(&conn->clientChain);
    ClientIdentityWipe(&conn->clientIdentity);
    conn->hasClientIdentity = 0;
    return false;
  }
  return true;
}

namespace {

bool LooksLikePem(const u8* data, i32 length) {
  // Text may stand before the marker, so the first 256 positions are tried; the second condition
  // keeps the ten-byte compare inside the data.
  for (i32 i = 0; i < 256 && i + 10 <= length; ++i) {
    if (memcmp(data + i, "-----BEGIN", 10) == 0) return true;
  }
  return false;
}

bool AddTrustKey(NTlsConn* conn, const u8 key[32]) {
  const u8* keys = BytesData(&conn->trustKeys);
  for (i32 i = 0; i < conn->trustKeyCount; ++i) {
    if (memcmp(keys + 32 * i, key, 32) == 0) return true;
  }
  i32 need = (conn->trustKeyCount + 1) * 32;
  // The array has spare room, so trustKeyCount and not its size tells how many keys are valid. The
  // first key makes it 64 bytes (2 keys), the third 192 (6 keys).
  if (static_cast<i32>(BytesSize(&conn->trustKeys)) < need) {
    if (!BytesResize(&conn->trustKeys, static_cast<u32>((conn->trustKeyCount + 1) * 64))) return false;
  }
  memcpy(BytesChars(&conn->trustKeys) + 32 * conn->trustKeyCount, key, 32);
  ++conn->trustKeyCount;
  return true;
}

}  // namespace

// Only a certificate bundle, a certificate or a key that parses strictly becomes an anchor: stray bytes
// that merely contain a key's prefix are not trusted.
bool TlsAddTrust(NTlsConn* conn, const u8* data, i32 length) {
  if (!conn || !data || length <= 0) return false;
  if (LooksLikePem(data, length)) {
    i32 added = 0;
    // Success goes by the number added, so a bundle that yields at least one anchor is accepted.
    // PEM input never falls through to the attempts below.
    TrustStoreAddPem(&conn->anchors, reinterpret_cast<const char*>(data), length, &added);
    return added > 0;
  }
  if (TrustStoreAddCertificate(&conn->anchors, data, length)) return true;
  u8 raw[32];
  if (!ExtractEd25519Key(data, length, raw)) return false;
  bool ok = AddTrustKey(conn, raw);
  WipeBytes(raw, sizeof(raw));
  return ok;
}

void TlsConnDestroy(NTlsConn* conn) {
  if (!conn) return;
  // Goes first, while the stream, keys and buffers are still there. The NTlsConn memory itself is
  // not freed here and stays the caller's.
  TlsClose(conn);
  ClientIdentityWipe(&conn->clientIdentity);
  TlsWipeSecrets(conn);
  StringRelease(&conn->bindAddress);
  EmptyBytes(&conn->clientChain);
  EmptyBytes(&conn->certificateRequest);
  StringRelease(&conn->serverName);
  StringRelease(&conn->pins);
  NByteArray* arrays[] = {&conn->clientHelloMsg,   &conn->serverHelloMsg,     &conn->encryptedExtensionsMsg,
                          &conn->certificateMsg,   &conn->certificateVerifyMsg, &conn->serverFinishedMsg,
                          &conn->recvBuffer,       &conn->pendingHandshake,   &conn->plaintext,
                          &conn->trustKeys,        &conn->pinnedKeys};
  for (NByteArray* a : arrays) EmptyBytes(a);
  for (NString& s : conn->alpn) StringRelease(&s);
  StringRelease(&conn->negotiatedAlpn);
  TrustStoreRelease(&conn->anchors);
}
