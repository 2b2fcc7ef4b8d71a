/*
 * Runs the client side of a TLS 1.3 handshake and keeps its whole state in the NTlsConn.
 * TlsHandshake13 sets the deadline, then RunHandshake13 sends the ClientHello, reads the
 * ServerHello, reads the encrypted server flight, has the server verified and sends the client's
 * own flight. Every step leaves message copies, secrets or keys in the connection that a later
 * step reads, so the order is fixed. The messages are kept byte for byte because the keys, the
 * signatures and the Finished values depend on a hash over them. Tickets and key updates that
 * arrive after the handshake messages are walked from pendingHandshake.
 */
#include "NTlsHandshake13.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NRandom.h"
#include "NClasses/NSha256.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NMlKem.h"
#include "crypto/NP256.h"
#include "crypto/NWipe.h"
#include "crypto/NX25519.h"
#include "tls/NHostMatch.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsKeyLog.h"
#include "tls/NTlsKeySchedule.h"
#include "tls/NTlsRecord.h"
#include "tls/NTlsTickets.h"
#include "tls/NTlsVerify.h"

namespace {

constexpr i32 kCallerBlock = 4416;
constexpr i32 kMaxServerHello = 65536;
constexpr i32 kMaxFlight = 1048576;
// Dropped alerts and ChangeCipherSpec records count too, so a peer cannot hold the flight loop
// open with records that add no handshake bytes.
constexpr i32 kMaxFlightRecords = 4096;
constexpr i32 kMaxHelloRecords = 512;
// A counter at this value is refused for sealing and opening. The record nonce comes from the IV
// and the sequence number, so wrapping to 0 would repeat a nonce under the same key.
constexpr u64 kSeqExhausted = ~0ull;

// The default branch names any other value as ChaCha20, so the suite must already be validated;
// RunHandshake13 calls this after the ServerHello was accepted.
const char* SuiteName(u16 suite) {
  switch (suite) {
    case 0x1301: return "TLS_AES_128_GCM_SHA256";
    case 0x1302: return "TLS_AES_256_GCM_SHA384";
    default: return "TLS_CHACHA20_POLY1305_SHA256";
  }
}

i32 KeyLengthOf(u16 suite) { return suite == 0x1301 ? 16 : 32; }

// Level 1 is a warning. Description 0 is close_notify, which ends the stream and so must not be
// skipped like the others.
bool IsWarningAlert(const u8* body, i32 length) { return length == 2 && body[0] == 1 && body[1] != 0; }

// `record` starts at the 5-byte record header, because TLS 1.3 authenticates that header with the
// ciphertext. `type` receives the content type hidden inside the encrypted part.
bool OpenBySuite(u16 suite, const u8* key, const u8* iv, u64 seq, const u8* record, i32 length, u8* out, i32* outLength,
                 u8* type) {
  if (suite == 0x1303) return ChaChaOpenRecord(key, iv, seq, record, length, out, outLength, type);
  if (suite == 0x1302) return AesGcmOpenRecord256(key, iv, seq, record, length, out, outLength, type);
  return AesGcmOpenRecord128(key, iv, seq, record, length, out, outLength, type);
}

// `held` counts the bytes in use and may be below the buffer's size. Growing can move the storage,
// so pointers taken into the buffer before a call must be fetched again.
bool AppendBytes(NByteArray* buffer, i32* held, const u8* data, i32 length) {
  if (!TlsGrowBuffer(buffer, *held, *held + length)) return false;
  memcpy(BytesChars(buffer) + *held, data, static_cast<size_t>(length));
  *held += length;
  return true;
}

// Replaces a stored message. A length of 0 leaves the target empty, which later code reads as "the
// server did not send it". `ok` is only ever lowered, so a run of calls can share one flag and be
// checked once.
void KeepCopy(NByteArray* target, const u8* data, i32 length, bool* ok) {
  BytesSecureClear(target);
  BytesRelease(target);
  if (length <= 0) return;
  *target = BytesFromData(data, static_cast<u32>(length));
  if (static_cast<i32>(BytesSize(target)) != length) *ok = false;
}

// Seals one handshake record under the client handshake key. The 22 extra bytes are the 5-byte
// header, the inner type byte and the 16-byte tag; `length` may not exceed kTlsMaxPlaintext, so
// callers split longer messages.
bool SendProtected(NTlsConn* conn, const u8* data, i32 length) {
  u8 record[kTlsMaxPlaintext + 22];
  i32 n = 0;
  if (!SealHandshakeRecord(conn, conn->clientHsKey, conn->clientHsIv, conn->clientHsSeq, 22, data, length, record, &n))
    return false;
  // Advanced before the send, so a sequence number is used up even when the send fails.
  ++conn->clientHsSeq;
  bool ok = TlsSendBytes(conn, record, n);
  WipeBytes(record, static_cast<u64>(n));
  return ok;
}

// The transcript hash through the server Finished, followed by extra client messages.
void HashThroughFinished(const NTlsConn* conn, const u8* extra1, i32 length1, const u8* extra2, i32 length2, u8* out) {
  TranscriptHasher hasher;
  TranscriptOfConnection(conn, &hasher, true);
  // Zero lengths are skipped, so callers may pass null for a message they do not have.
  if (length1 > 0) TranscriptUpdate(&hasher, extra1, length1);
  if (length2 > 0) TranscriptUpdate(&hasher, extra2, length2);
  TranscriptHashFinish(&hasher, out);
}

// Walks post-handshake messages in `pendingHandshake`; false on a message the client must refuse.
bool RunPendingMessages(NTlsConn* conn) {
  i32 total = static_cast<i32>(BytesSize(&conn->pendingHandshake));
  const u8* p = BytesData(&conn->pendingHandshake);
  i32 at = 0;
  while (total - at >= 4) {
    i32 n = static_cast<i32>(TlsGet24(p + at + 1));
    // With its 4-byte header the largest accepted message is 0xFFFFC + 4 = 0x100000 bytes, exactly
    // 1 MiB.
    if (n > 0xFFFFC) return false;
    // The message is still incomplete; its start stays in the buffer until more bytes arrive.
    if (total - at - 4 < n) break;
    u8 type = p[at];
    // A ticket is passed with its 4-byte header, a KeyUpdate as its body alone. Any other type
    // refuses the connection.
    if (type == 4) TlsOnNewSessionTicket(conn, p + at, n + 4);
    else if (type != 24 || !TlsOnKeyUpdate(conn, p + at + 4, n)) return false;
    at += 4 + n;
  }
  // The unread tail is copied before the old buffer is cleared, because `p` points into that
  // buffer.
  NByteArray rest = BytesFromData(p + at, static_cast<u32>(total - at));
  BytesSecureClear(&conn->pendingHandshake);
  BytesRelease(&conn->pendingHandshake);
  conn->pendingHandshake = rest;
  return true;
}

// The server's ALPN answer must name exactly one protocol that was offered; an answer to no offer fails.
bool CheckAlpn(NTlsConn* conn, const u8* ee, i32 eeLength) {
  // Cleared first, so that a server without an ALPN answer leaves an empty string and not the
  // result of an earlier handshake.
  StringAssignCStr(&conn->negotiatedAlpn, "");
  const u8* body = ee + 4;
  i32 b = eeLength - 4;
  if (b < 2) return true;
  // `block` includes the two length bytes themselves, which is why the walk starts at 2 and a
  // block below 2 + 4 bytes cannot hold an extension.
  i32 block = static_cast<i32>(TlsGet16(body)) + 2;
  if (block > b) block = b;
  if (block < 6) return true;
  for (i32 at = 2; at + 4 <= block;) {
    u32 type = TlsGet16(body + at);
    i32 size = static_cast<i32>(TlsGet16(body + at + 2));
    if (at + 4 + size > block) return true;
    if (type == 16) {
      const u8* name;
      i32 nameLength;
      // The extension is a 2-byte list length, a 1-byte name length and the name, so a single "h2"
      // has size 5 = 2 + 3. A larger size means more than one name and fails.
      if (!ParseAlpnExtension(body + at + 4, size, &name, &nameLength) || size != nameLength + 3) return false;
      for (i32 i = 0; i < conn->alpnCount; ++i) {
        if (StringLength(&conn->alpn[i]) == nameLength && memcmp(StringData(&conn->alpn[i]), name, nameLength) == 0) {
          StringAssign(&conn->negotiatedAlpn, &conn->alpn[i]);
          return true;
        }
      }
      // The server named a protocol that is not in the offered list. With alpnCount 0 the loop
      // never runs, so any answer ends here.
      return false;
    }
    at += 4 + size;
  }
  return true;
}

// Computes the key exchange result for the group the server picked. `outLength` is set even when
// the exchange fails, so only the return value tells whether `out` is usable.
bool SharedSecret(u16 group, const u8* share, i32 shareLength, const u8* x25519Private, const u8* p256Private,
                  const u8* mlkemSecret, u8* out, i32* outLength) {
  if (group == 0x11EC) {
    *outLength = 64;
    // The hybrid secret joins two 32-byte halves, hence 64 bytes. A null `mlkemSecret` means the
    // hybrid share was not sent, so a server choosing this group is refused.
    return mlkemSecret && shareLength == 1120 && HybridSharedSecret(share, x25519Private, mlkemSecret, out);
  }
  if (group == 0x001D) {
    *outLength = 32;
    return shareLength == 32 && X25519(x25519Private, share, out);
  }
  if (group == 0x0017) {
    *outLength = 32;
    // A P-256 share is the byte 4 for an uncompressed point, then 32 bytes each of x and y. The
    // marker is checked and stripped before the computation.
    return shareLength == 65 && share[0] == 4 && P256SharedSecret(p256Private, share + 1, out);
  }
  return false;
}

}  // namespace

bool TlsIsAddressLiteral(const char* name) {
  if (!name || !name[0]) return false;
  // A bracket cannot start a host name, so "[::1]" counts as an address without being parsed.
  if (name[0] == '[') return true;
  u8 address[16];
  i32 n = static_cast<i32>(strlen(name));
  return HostParseIPv4(name, n, address) || HostParseIPv6(name, n, address);
}

void HashHellosSha384(const u8* clientHello, i32 clientHelloLength, const u8* serverHello, i32 serverHelloLength,
                      u8 out[48]) {
  TranscriptHasher hasher;
  // The 48 is the digest length and selects SHA-384.
  TranscriptInit(&hasher, 48);
  TranscriptUpdate(&hasher, clientHello, clientHelloLength);
  TranscriptUpdate(&hasher, serverHello, serverHelloLength);
  TranscriptHashFinish(&hasher, out);
}

// Picks the cipher from the connection's suite but takes key, IV and sequence from the caller, so
// it serves both handshake keys and the application keys in TlsOnKeyUpdate. The sequence is not
// advanced here; the caller must do so after success, or the next record repeats the nonce.
bool SealHandshakeRecord(const NTlsConn* conn, const u8* key, const u8* iv, u64 sequence, u8 type, const u8* data,
                         i32 length, u8* out, i32* outLength) {
  if (sequence == kSeqExhausted) return false;
  if (conn->suite == 0x1303) return ChaChaSealRecord(key, iv, sequence, type, data, length, out, outLength);
  if (conn->suite == 0x1302) return AesGcmSealRecord256(key, iv, sequence, type, data, length, out, outLength);
  return AesGcmSealRecord128(key, iv, sequence, type, data, length, out, outLength);
}

// Turns the two hello messages into the handshake secret and both directions' traffic keys. Both
// messages are passed with their 4-byte headers, since the transcript hash covers them. Secret
// buffers must hold 48 bytes, keys 32 and IVs 12 whatever the suite, because the failure path
// wipes those full sizes.
bool ServerHelloKeySchedule(const u8* clientHello, i32 clientHelloLength, const u8* serverHello,
                            i32 serverHelloLength, const u8 x25519Private[32], const u8 p256Private[32], u16* suite,
                            i32* hashLength, i32* keyLength, u8* handshakeSecret, u8* clientHsSecret,
                            u8* serverHsSecret, u8* clientHsKey, u8* clientHsIv, u8* serverHsKey, u8* serverHsIv,
                            const u8* psk, i32 pskLength, const u8* mlkemSecret) {
  // The length declared in the header must fit in the bytes given, since the parser below is
  // handed the declared length.
  if (!serverHello || serverHelloLength < 4 || serverHello[0] != 2 ||
      static_cast<i32>(TlsGet24(serverHello + 1)) > serverHelloLength - 4)
    return false;
  u8 random[32];
  u8 share[1120];
  u16 group = 0, version = 0;
  i32 shareLength = 0;
  if (!ParseServerHello(serverHello + 4, static_cast<i32>(TlsGet24(serverHello + 1)), random, suite, &group, share,
                        sizeof(share), &shareLength, &version))
    return false;
  bool sha384 = *suite == 0x1302;
  // Checked before any length is derived, because KeyLengthOf answers 32 for every unknown suite.
  if (*suite < 0x1301 || *suite > 0x1303) return false;
  *keyLength = KeyLengthOf(*suite);
  *hashLength = sha384 ? 48 : 32;
  // A PSK belongs to one hash: a 32-byte PSK cannot be resumed under 0x1302, which needs 48 bytes.
  if (psk && pskLength != *hashLength) return false;
  u8 shared[64], early[48], hash[48];
  i32 sharedLength = 0;
  bool ok = SharedSecret(group, share, shareLength, x25519Private, p256Private, mlkemSecret, shared, &sharedLength);
  if (ok && sha384) {
    // Without a PSK the same step still runs with length 0, as the TLS 1.3 schedule starts from an
    // early secret in either case.
    EarlySecretSha384(psk, psk ? pskLength : 0, early);
    HandshakeSecretSha384(early, shared, sharedLength, handshakeSecret);
    HashHellosSha384(clientHello, clientHelloLength, serverHello, serverHelloLength, hash);
    ok = DeriveSecretSha384(handshakeSecret, "c hs traffic", hash, 48, clientHsSecret) &&
         DeriveSecretSha384(handshakeSecret, "s hs traffic", hash, 48, serverHsSecret) &&
         TrafficKeyIvSha384(clientHsSecret, *keyLength, clientHsKey, clientHsIv) &&
         TrafficKeyIvSha384(serverHsSecret, *keyLength, serverHsKey, serverHsIv);
  } else if (ok) {
    EarlySecretSha256(psk, psk ? pskLength : 0, early);
    HandshakeSecretSha256(early, shared, sharedLength, handshakeSecret);
    NHashContext h;
    Sha256Init(&h);
    HashUpdate(&h, clientHello, clientHelloLength);
    HashUpdate(&h, serverHello, serverHelloLength);
    HashFinish(&h);
    memcpy(hash, h.state, 32);
    HashWipe(&h);
    ok = DeriveSecretSha256(handshakeSecret, "c hs traffic", hash, 32, clientHsSecret) &&
         DeriveSecretSha256(handshakeSecret, "s hs traffic", hash, 32, serverHsSecret) &&
         TrafficKeyIvSha256(clientHsSecret, *keyLength, clientHsKey, clientHsIv) &&
         TrafficKeyIvSha256(serverHsSecret, *keyLength, serverHsKey, serverHsIv);
  }
  WipeBytes(shared, sizeof(shared));
  WipeBytes(early, sizeof(early));
  WipeBytes(hash, sizeof(hash));
  // The && chain can stop halfway, so everything is wiped and no partly derived key set remains in
  // the outputs.
  if (!ok) {
    WipeBytes(handshakeSecret, 48);
    WipeBytes(clientHsSecret, 48);
    WipeBytes(serverHsSecret, 48);
    WipeBytes(clientHsKey, 32);
    WipeBytes(clientHsIv, 12);
    WipeBytes(serverHsKey, 32);
    WipeBytes(serverHsIv, 12);
  }
  return ok;
}

// Moves from the handshake secret to the first application keys. `transcriptHash` must cover the
// messages through the server Finished and be as long as the suite's hash. The master secret is
// handed back for the resumption secret, and the caller has to wipe it.
bool DeriveApplicationSecrets(u16 suite, const u8* handshakeSecret, const u8* transcriptHash, u8* masterSecret,
                              u8* clientAppSecret, u8* serverAppSecret, u8* clientAppKey, u8* clientAppIv,
                              u8* serverAppKey, u8* serverAppIv) {
  bool ok = suite >= 0x1301 && suite <= 0x1303;
  i32 keyLength = KeyLengthOf(suite);
  if (ok && suite == 0x1302) {
    MasterSecretSha384(handshakeSecret, masterSecret);
    ok = DeriveSecretSha384(masterSecret, "c ap traffic", transcriptHash, 48, clientAppSecret) &&
         DeriveSecretSha384(masterSecret, "s ap traffic", transcriptHash, 48, serverAppSecret) &&
         TrafficKeyIvSha384(clientAppSecret, keyLength, clientAppKey, clientAppIv) &&
         TrafficKeyIvSha384(serverAppSecret, keyLength, serverAppKey, serverAppIv);
  } else if (ok) {
    MasterSecretSha256(handshakeSecret, masterSecret);
    ok = DeriveSecretSha256(masterSecret, "c ap traffic", transcriptHash, 32, clientAppSecret) &&
         DeriveSecretSha256(masterSecret, "s ap traffic", transcriptHash, 32, serverAppSecret) &&
         TrafficKeyIvSha256(clientAppSecret, keyLength, clientAppKey, clientAppIv) &&
         TrafficKeyIvSha256(serverAppSecret, keyLength, serverAppKey, serverAppIv);
  }
  if (!ok) {
    WipeBytes(masterSecret, 48);
    WipeBytes(clientAppSecret, 48);
    WipeBytes(serverAppSecret, 48);
    WipeBytes(clientAppKey, 32);
    WipeBytes(clientAppIv, 12);
    WipeBytes(serverAppKey, 32);
    WipeBytes(serverAppIv, 12);
  }
  return ok;
}

// Builds the hello in a fixed order: extensions, key shares, the message around them, then the PSK
// binder, which is computed over the otherwise finished message.
bool TlsSendClientHello(NTlsConn* conn, const char* serverName) {
  u8 block[kCallerBlock];
  i32 blockLength = 0;
  if (conn->alpnCount > 0) {
    // These arrays require alpnCount to be at most 4.
    const char* names[4];
    i32 lengths[4];
    for (i32 i = 0; i < conn->alpnCount; ++i) {
      names[i] = StringData(&conn->alpn[i]);
      lengths[i] = StringLength(&conn->alpn[i]);
    }
    i32 n = BuildAlpnExtension(names, lengths, conn->alpnCount, block, 64);
    if (n > 0) blockLength += n;
  }
  blockLength += BuildStatusRequestExtension(block + blockLength, kCallerBlock - blockLength);
  // Reset before the ticket lookup, so that a handshake without a ticket does not carry over an
  // offer from an earlier one.
  conn->pskOffered = 0;
  conn->offeredPskLength = 0;
  // The ticket is added after the other extensions, because TLS 1.3 requires pre_shared_key to be
  // the last extension of the ClientHello.
  if (!TlsOfferTicket(conn, block, &blockLength, kCallerBlock)) return false;

  u8 share[1216];
  conn->hybridSent = 0;
  conn->hybridChosen = 0;
  if (conn->hybridEnabled) {
    u8 seeds[64];
    // If the random bytes or the key generation fail, hybridSent stays 0 and the hello goes out
    // without the hybrid share.
    if (RandomBytes(seeds, 64) && HybridKeyShareGenerate(conn->x25519Private, seeds, seeds + 32, share, conn->mlkemSecret))
      conn->hybridSent = 1;
    WipeBytes(seeds, sizeof(seeds));
  }
  // An address is not a host name: server_name carries names only.
  const char* name = TlsIsAddressLiteral(serverName) ? nullptr : serverName;
  i32 capacity = blockLength + 3072;
  // The 5 extra bytes in front hold the record header, so header and message leave in one send.
  u8* record = static_cast<u8*>(MemAlloc(static_cast<u64>(capacity) + 5));
  if (!record) return false;
  i32 n = BuildClientHello13(conn->x25519Private, conn->p256Private, conn->clientRandom, record + 5, capacity, name,
                             block, blockLength, conn->suites, conn->suiteCount, conn->hybridSent ? share : nullptr);
  bool ok = n > 0 && (!conn->pskOffered || TlsFillBinder(conn, record + 5, n));
  if (ok) {
    record[0] = 22;
    record[1] = 3;
    record[2] = 3;
    TlsPut16(record + 3, static_cast<u32>(n));
    ok = TlsSendBytes(conn, record, n + 5);
  }
  if (ok) {
    // Copied after the binder was filled in and without the 5-byte record header, because the
    // transcript hashes the handshake messages exactly as sent.
    BytesRelease(&conn->clientHelloMsg);
    conn->clientHelloMsg = BytesFromData(record + 5, static_cast<u32>(n));
    ok = static_cast<i32>(BytesSize(&conn->clientHelloMsg)) == n;
  }
  MemFree(record);
  return ok;
}

// Collects unencrypted handshake records until one whole ServerHello is held, checks the server's
// choices against what was offered, then derives the handshake keys. The message may be split over
// several records.
bool TlsRecvServerHello(NTlsConn* conn) {
  NByteArray collected;
  BytesInit(&collected);
  i32 held = 0;
  bool ok = false;
  for (i32 records = 0; records < kMaxHelloRecords; ++records) {
    u8 type;
    i32 length;
    if (TlsReadRecord(conn, kTlsMaxPlaintext, &type, &length) != 1) break;
    const u8* body = BytesData(&conn->recvBuffer) + 5;
    if (type == 21 && IsWarningAlert(body, length)) {
      TlsConsumeReceived(conn, 5 + length);
      continue;
    }
    // `body` points into the receive buffer, so the bytes are copied out before the record is
    // consumed.
    if (type != 22 || held + length > kMaxServerHello || !AppendBytes(&collected, &held, body, length)) break;
    TlsConsumeReceived(conn, 5 + length);
    if (held < 4) continue;
    const u8* m = BytesData(&collected);
    i32 n = static_cast<i32>(TlsGet24(m + 1));
    // Type and size are judged as soon as four bytes are held, so a wrong message ends the loop
    // without waiting for its body.
    if (m[0] != 2 || n < 1 || n > 0xFFFC) break;
    if (held < n + 4) continue;
    ok = held == n + 4;  // nothing may share the records of the ServerHello
    break;
  }
  const u8* sh = BytesData(&collected);
  // The suite must be one the caller allowed, and the echoed session id the empty one we sent.
  if (ok) {
    // After the 4-byte header come 2 version bytes and 32 random bytes, so the session id length
    // is at index 38. With an empty id the suite is at 39 and 40, which needs held > 40. A message
    // too short for the length byte yields 0xFF and fails the test for 0 below.
    u32 sidLength = held > 38 ? sh[4 + 34] : 0xFF;
    u16 suite = held > 40 + static_cast<i32>(sidLength) ? static_cast<u16>(TlsGet16(sh + 4 + 35 + sidLength)) : 0;
    bool allowed = false;
    for (i32 i = 0; i < conn->suiteCount; ++i) allowed = allowed || conn->suites[i] == suite;
    ok = sidLength == 0 && allowed;
  }
  if (ok && conn->pskOffered) {
    const u8* value;
    i32 valueLength;
    if (FindServerHelloExtension(sh + 4, held - 4, 41, &value, &valueLength)) {
      // The answer is the 2-byte index of the chosen identity, and only index 0 is accepted.
      ok = valueLength == 2 && TlsGet16(value) == 0;
      conn->pskAccepted = ok ? 1 : 0;
    }
  }
  i32 keyLength = 0;
  if (ok) {
    // The PSK goes in only when the server accepted it. Otherwise null selects the full handshake,
    // even though a ticket was offered.
    ok = ServerHelloKeySchedule(BytesData(&conn->clientHelloMsg), static_cast<i32>(BytesSize(&conn->clientHelloMsg)),
                                sh, held, conn->x25519Private, conn->p256Private, &conn->suite, &conn->hashLength,
                                &keyLength, conn->handshakeSecret, conn->clientHsSecret, conn->serverHsSecret,
                                conn->clientHsKey, conn->clientHsIv, conn->serverHsKey, conn->serverHsIv,
                                conn->pskAccepted ? conn->offeredPsk : nullptr,
                                conn->pskAccepted ? conn->offeredPskLength : 0,
                                conn->hybridSent ? conn->mlkemSecret : nullptr);
  }
  if (ok && KeyLogEnabled()) {
    KeyLogWrite("CLIENT_HANDSHAKE_TRAFFIC_SECRET", conn->clientRandom, conn->clientHsSecret, conn->hashLength);
    KeyLogWrite("SERVER_HANDSHAKE_TRAFFIC_SECRET", conn->clientRandom, conn->serverHsSecret, conn->hashLength);
  }
  if (ok && conn->hybridSent) {
    const u8* value;
    i32 valueLength;
    // The key_share extension starts with the group, so its first two bytes tell whether the
    // server took the hybrid share or a classical one.
    conn->hybridChosen = FindServerHelloExtension(sh + 4, held - 4, 51, &value, &valueLength) && valueLength >= 2 &&
                         TlsGet16(value) == 0x11EC;
  }
  if (ok) ok = (conn->hashLength == 32 || conn->hashLength == 48) &&
               (!conn->pskAccepted || conn->hashLength == conn->offeredPskLength);
  if (ok) {
    BytesRelease(&conn->serverHelloMsg);
    conn->serverHelloMsg = BytesFromData(sh, static_cast<u32>(held));
    ok = static_cast<i32>(BytesSize(&conn->serverHelloMsg)) == held;
  }
  BytesRelease(&collected);
  return ok;
}

// Opens records under the server handshake key and joins their contents until TlsWalkServerFlight
// has found the Finished. The pieces are then stored and the Finished is checked against the
// transcript. The certificate is judged later, by TlsVerifyServer.
bool TlsRecvEncryptedHandshake(NTlsConn* conn) {
  // Emptied first because TlsFinishHandshake decides by the size of this message whether the
  // client has to authenticate.
  BytesSecureClear(&conn->certificateRequest);
  BytesRelease(&conn->certificateRequest);
  NByteArray collected;
  BytesInit(&collected);
  i32 held = 0;
  u8* plain = static_cast<u8*>(MemAlloc(kTlsMaxPlaintext));
  // Holds offsets and lengths rather than pointers, so it does not depend on where `collected`
  // keeps its storage.
  NTlsServerFlight flight;
  i32 walk = 0;
  bool failed = !plain || !TlsGrowBuffer(&collected, 0, 16640);
  for (i32 counted = 0; !failed && walk == 0;) {
    if (counted >= kMaxFlightRecords) {
      failed = true;
      break;
    }
    u8 type;
    i32 length;
    if (TlsReadRecord(conn, kTls13MaxCiphertext, &type, &length) != 1) {
      failed = true;
      break;
    }
    const u8* record = BytesData(&conn->recvBuffer);
    if (type == 20 || type == 21) {
      // A compatibility ChangeCipherSpec is the single byte 1; it counts toward the record limit.
      bool dropped = type == 20 ? length == 1 && record[5] == 1 && length <= kTlsMaxPlaintext
                                : length <= kTlsMaxPlaintext && IsWarningAlert(record + 5, length);
      // Consumed after `dropped` is computed, because `record` points into the receive buffer.
      TlsConsumeReceived(conn, 5 + length);
      if (!dropped) failed = true;
      ++counted;
      continue;
    }
    i32 plainLength = 0;
    u8 inner = 0;
    // Past this point only encrypted records are valid; their outer type is 23 and the real type
    // comes out in `inner`.
    if (type != 23 || conn->serverHsSeq == kSeqExhausted ||
        !OpenBySuite(conn->suite, conn->serverHsKey, conn->serverHsIv, conn->serverHsSeq, record, 5 + length, plain,
                     &plainLength, &inner)) {
      failed = true;
      break;
    }
    // Counts successfully opened records only. The skipped plaintext records above do not use up a
    // sequence number.
    ++conn->serverHsSeq;
    ++counted;
    TlsConsumeReceived(conn, 5 + length);
    if (inner == 21) {
      // Of the encrypted alerts only user_canceled (90) is tolerated, whatever its level byte
      // says.
      failed = !(plainLength == 2 && plain[1] == 90);
    } else if (inner == 22) {
      failed = plainLength == 0 || held + plainLength > kMaxFlight || !AppendBytes(&collected, &held, plain, plainLength);
      // The walk starts again from the first byte each time: 0 asks for more data, 1 means the
      // Finished is complete, and a negative value means a message out of order.
      if (!failed) walk = TlsWalkServerFlight(BytesData(&collected), held, &flight);
      // Keys change after the Finished, so nothing may follow it in the same record.
      if (walk == 1 && flight.finished[0] + flight.finished[1] != held) failed = true;
      if (walk < 0) failed = true;
    } else {
      failed = true;
    }
    WipeBytes(plain, kTlsMaxPlaintext);
  }
  MemFree(plain);
  const u8* m = BytesData(&collected);
  // `walk == 1` is tested first because `flight` is unset until a walk has run. With SHA-384 the
  // Finished slot is 52 bytes, 4 of header and 48 of hash.
  bool ok = !failed && walk == 1 && flight.finished[1] - 4 == conn->hashLength;
  if (ok) ok = CheckAlpn(conn, m + flight.encryptedExtensions[0], flight.encryptedExtensions[1]);
  if (ok) {
    // A message the server left out has the slot {0, 0}, so its copy becomes empty; a resumed
    // session has no certificate, for example.
    KeepCopy(&conn->encryptedExtensionsMsg, m + flight.encryptedExtensions[0], flight.encryptedExtensions[1], &ok);
    KeepCopy(&conn->certificateRequest, m + flight.certificateRequest[0], flight.certificateRequest[1], &ok);
    KeepCopy(&conn->certificateMsg, m + flight.certificate[0], flight.certificate[1], &ok);
    KeepCopy(&conn->certificateVerifyMsg, m + flight.certificateVerify[0], flight.certificateVerify[1], &ok);
  }
  if (ok) {
    u8 hash[48];
    TranscriptHasher hasher;
    // Reads the copies stored just above, so it must follow them. `false` leaves out the server
    // Finished, whose value covers only the messages before it.
    TranscriptOfConnection(conn, &hasher, false);
    TranscriptHashFinish(&hasher, hash);
    const u8* verify = m + flight.finished[0] + 4;
    ok = conn->hashLength == 48 ? FinishedCheckSha384(conn->serverHsSecret, hash, verify, 48)
                                : FinishedCheckSha256(conn->serverHsSecret, hash, verify, 32);
  }
  if (ok) KeepCopy(&conn->serverFinishedMsg, m + flight.finished[0], flight.finished[1], &ok);
  BytesSecureClear(&collected);
  BytesRelease(&collected);
  return ok;
}

namespace {

// The client's Certificate (and CertificateVerify when it can sign) for a CertificateRequest.
bool BuildClientAuth(NTlsConn* conn, NByteArray* certificate, NByteArray* verify) {
  const u8* request = BytesData(&conn->certificateRequest);
  i32 requestLength = static_cast<i32>(BytesSize(&conn->certificateRequest));
  const u8 *context, *schemes;
  i32 contextLength, schemeCount;
  if (requestLength < 4 ||
      !ParseCertificateRequest(request + 4, requestLength - 4, &context, &contextLength, &schemes, &schemeCount))
    return false;
  // Scheme 0 means there is no client identity or none of the server's schemes fits it. The reply
  // is then a Certificate with an empty list, and `verify` stays empty because there is nothing to
  // sign.
  u16 scheme = conn->hasClientIdentity ? PickSignatureScheme(&conn->clientIdentity, schemes, schemeCount) : 0;
  if (scheme == 0) {
    // The worst case: a 4-byte header, the context length byte, a 255-byte context and the 3-byte
    // length of the empty list.
    u8 empty[4 + 1 + 255 + 3];
    i32 n = BuildClientCertificate13(context, contextLength, nullptr, nullptr, 0, empty, sizeof(empty));
    if (n < 0) return false;
    *certificate = BytesFromData(empty, static_cast<u32>(n));
    return static_cast<i32>(BytesSize(certificate)) == n;
  }
  const u8* certs[16];
  i32 lengths[16];
  i32 count = SplitDerChain(BytesData(&conn->clientChain), static_cast<i32>(BytesSize(&conn->clientChain)), certs,
                            lengths, 16);
  if (count < 1) return false;
  // The 512 spare bytes cover the framing: at most 4 + 1 + 255 + 3 = 263 bytes, plus 5 bytes for
  // each of up to 16 certificates, gives 343.
  i32 certCapacity = static_cast<i32>(BytesSize(&conn->clientChain)) + 512;
  NByteArray certBuffer = BytesZeroed(static_cast<u32>(certCapacity));
  u8 verifyBuffer[1024];
  u8 hash[48] = {};
  i32 certLength = 0, verifyLength = 0;
  bool ok = static_cast<i32>(BytesSize(&certBuffer)) == certCapacity;
  // The Certificate message first, unsigned: the one signature then covers the transcript through it.
  if (ok) {
    certLength = BuildClientCertificate13(context, contextLength, certs, lengths, count, BytesChars(&certBuffer),
                                          certCapacity);
    ok = certLength > 0;
  }
  if (ok) {
    HashThroughFinished(conn, BytesData(&certBuffer), certLength, nullptr, 0, hash);
    // Writes the Certificate into the same buffer again along with the signature. It must come out
    // byte for byte as hashed above, or the signature would cover a different transcript.
    ok = BuildClientAuth13(context, contextLength, certs, lengths, count, &conn->clientIdentity, scheme, hash,
                           conn->hashLength, BytesChars(&certBuffer), certCapacity, &certLength, verifyBuffer,
                           sizeof(verifyBuffer), &verifyLength);
  }
  if (ok) {
    *certificate = BytesFromData(BytesData(&certBuffer), static_cast<u32>(certLength));
    *verify = BytesFromData(verifyBuffer, static_cast<u32>(verifyLength));
    ok = static_cast<i32>(BytesSize(certificate)) == certLength && static_cast<i32>(BytesSize(verify)) == verifyLength;
  }
  WipeBytes(verifyBuffer, sizeof(verifyBuffer));
  BytesRelease(&certBuffer);
  return ok;
}

}  // namespace

// Derives the application keys, then sends the client's Certificate, CertificateVerify and
// Finished, still under the handshake keys. Run it after TlsVerifyServer has accepted the server.
bool TlsFinishHandshake(NTlsConn* conn) {
  u8 hash[48], master[48];
  // The application secrets cover the transcript through the server Finished only, so this hash is
  // taken before any client message is added.
  HashThroughFinished(conn, nullptr, 0, nullptr, 0, hash);
  if (!DeriveApplicationSecrets(conn->suite, conn->handshakeSecret, hash, master, conn->clientAppSecret,
                                conn->serverAppSecret, conn->clientAppKey, conn->clientAppIv, conn->serverAppKey,
                                conn->serverAppIv))
    return false;
  // Both directions start new keys here, and the sequence numbers restart with them.
  conn->readSeq = conn->writeSeq = 0;
  if (KeyLogEnabled()) {
    i32 n = conn->suite == 0x1302 ? 48 : 32;
    KeyLogWrite("CLIENT_TRAFFIC_SECRET_0", conn->clientRandom, conn->clientAppSecret, n);
    KeyLogWrite("SERVER_TRAFFIC_SECRET_0", conn->clientRandom, conn->serverAppSecret, n);
  }
  NByteArray certificate, verify;
  BytesInit(&certificate);
  BytesInit(&verify);
  // Without a request both arrays stay empty, and the hashing and sending below pass over them.
  bool ok = BytesSize(&conn->certificateRequest) == 0 || BuildClientAuth(conn, &certificate, &verify);
  u8 finished[52];
  if (ok) {
    u8 verifyData[48];
    // The client Finished also covers the client's own Certificate and CertificateVerify, so
    // `hash` is computed anew.
    HashThroughFinished(conn, BytesData(&certificate), static_cast<i32>(BytesSize(&certificate)), BytesData(&verify),
                        static_cast<i32>(BytesSize(&verify)), hash);
    ok = conn->hashLength == 48 ? FinishedVerifyDataSha384(conn->clientHsSecret, hash, verifyData)
                                : FinishedVerifyDataSha256(conn->clientHsSecret, hash, verifyData);
    WriteHandshakeHeader(20, conn->hashLength, finished);
    memcpy(finished + 4, verifyData, static_cast<size_t>(conn->hashLength));
    WipeBytes(verifyData, sizeof(verifyData));
  }
  if (ok) {
    // The resumption secret needs the transcript through the client Finished, one message further
    // than the hash above. A failure only leaves resumptionReady unset; the handshake goes on.
    TranscriptHasher hasher;
    TranscriptOfConnection(conn, &hasher, true);
    TranscriptUpdateBytes(&hasher, &certificate);
    TranscriptUpdateBytes(&hasher, &verify);
    TranscriptUpdate(&hasher, finished, conn->hashLength + 4);
    TranscriptHashFinish(&hasher, hash);
    conn->resumptionReady = conn->hashLength == 48 ? ResumptionMasterSecretSha384(master, hash, conn->resumptionSecret)
                                                   : ResumptionMasterSecretSha256(master, hash, conn->resumptionSecret);
  }
  WipeBytes(master, sizeof(master));
  // Run after the resumption secret is in place, because a session ticket's PSK is derived from
  // it.
  ok = ok && RunPendingMessages(conn);
  const u8* c = BytesData(&certificate);
  // A long chain is split over records: kTlsMaxPlaintext + 100 bytes go out as one full record and
  // one of 100. An empty certificate sends nothing.
  for (i32 at = 0, total = static_cast<i32>(BytesSize(&certificate)); ok && at < total; at += kTlsMaxPlaintext) {
    i32 n = total - at < kTlsMaxPlaintext ? total - at : kTlsMaxPlaintext;
    ok = SendProtected(conn, c + at, n);
  }
  if (ok && BytesSize(&verify) > 0) ok = SendProtected(conn, BytesData(&verify), static_cast<i32>(BytesSize(&verify)));
  if (ok) ok = SendProtected(conn, finished, conn->hashLength + 4);
  WipeBytes(finished, sizeof(finished));
  BytesRelease(&certificate);
  BytesRelease(&verify);
  return ok;
}

// Steps the server's traffic secret forward and restarts the read sequence. If the server asked
// for it, the client's direction follows after a reply. The new read key is in place on return, so
// the next record must be opened with it.
bool TlsOnKeyUpdate(NTlsConn* conn, const u8* body, i32 length) {
  u8 request;
  if (!ParseKeyUpdate(body, length, &request)) return false;
  bool sha384 = conn->suite == 0x1302;
  i32 keyLength = KeyLengthOf(conn->suite);
  u8 next[48];
  bool ok = sha384 ? NextTrafficSecretSha384(conn->serverAppSecret, next) : NextTrafficSecretSha256(conn->serverAppSecret, next);
  if (ok) {
    memcpy(conn->serverAppSecret, next, 48);
    ok = sha384 ? TrafficKeyIvSha384(conn->serverAppSecret, keyLength, conn->serverAppKey, conn->serverAppIv)
                : TrafficKeyIvSha256(conn->serverAppSecret, keyLength, conn->serverAppKey, conn->serverAppIv);
    conn->readSeq = 0;
  }
  if (ok && request) {
    // The body byte 0 means no update is requested in return; asking again would make the two
    // sides answer each other without end.
    static const u8 kUpdate[5] = {24, 0, 0, 1, 0};
    u8 record[5 + 22];
    i32 n = 0;
    // The reply is sealed with the old client key, and the new key is installed only after the
    // send. The server needs this message to know that it must switch.
    ok = SealHandshakeRecord(conn, conn->clientAppKey, conn->clientAppIv, conn->writeSeq, 22, kUpdate, 5, record, &n);
    if (ok) {
      ++conn->writeSeq;
      ok = TlsSendBytes(conn, record, n);
    }
    if (ok) ok = sha384 ? NextTrafficSecretSha384(conn->clientAppSecret, next)
                        : NextTrafficSecretSha256(conn->clientAppSecret, next);
    if (ok) {
      memcpy(conn->clientAppSecret, next, 48);
      ok = sha384 ? TrafficKeyIvSha384(conn->clientAppSecret, keyLength, conn->clientAppKey, conn->clientAppIv)
                  : TrafficKeyIvSha256(conn->clientAppSecret, keyLength, conn->clientAppKey, conn->clientAppIv);
      conn->writeSeq = 0;
    }
  }
  WipeBytes(next, sizeof(next));
  return ok;
}

namespace {

bool RunHandshake13(NTlsConn* conn, const char* serverName) {
  if (!RandomBytes(conn->x25519Private, 32)) return false;
  bool keyOk = false;
  // Random bytes may fall outside the valid range for a P-256 private key. The public key is
  // computed only to test them, and up to 8 candidates are tried.
  for (i32 i = 0; i < 8 && !keyOk; ++i) {
    u8 pub[64];
    keyOk = RandomBytes(conn->p256Private, 32) && P256PublicKey(conn->p256Private, pub);
  }
  if (!keyOk || !RandomBytes(conn->clientRandom, 32)) return false;
  // Stays 0 for every failure up to and including the ServerHello, which sets such failures apart
  // from later ones.
  conn->serverHelloAccepted = 0;
  if (!TlsSendClientHello(conn, serverName)) {
    TlsReport(conn, 8, "ClientHello 发送失败");
    return false;
  }
  TlsReport(conn, 1, serverName);
  if (!TlsRecvServerHello(conn)) {
    TlsReport(conn, 8, "ServerHello 接收/解析失败");
    return false;
  }
  conn->serverHelloAccepted = 1;
  TlsReport(conn, 2, SuiteName(conn->suite));
  if (!TlsRecvEncryptedHandshake(conn)) {
    TlsReport(conn, 8, "加密握手段 (EE/Cert/CV/Finished) 接收失败");
    return false;
  }
  TlsReport(conn, 3, StringData(&conn->negotiatedAlpn));
  char size[48];
  // An empty message means the server sent no certificate, as in a resumed session.
  if (BytesSize(&conn->certificateMsg) > 0) snprintf(size, sizeof(size), "%d 字节", static_cast<int>(BytesSize(&conn->certificateMsg)));
  else snprintf(size, sizeof(size), "%s", "服务器未发送证书");
  TlsReport(conn, 4, size);
  // Must come before TlsFinishHandshake, so that no client certificate or Finished is sent to a
  // server that was not accepted.
  if (!TlsVerifyServer(conn, serverName)) {
    TlsReport(conn, 8, "证书链验证失败");
    // Pin and OCSP errors keep their specific code; any other verification failure is reported as
    // a certificate error.
    if (conn->error != kTlsErrPin && conn->error != kTlsErrOcsp) conn->error = kTlsErrCertificate;
    return false;
  }
  TlsReport(conn, 5, serverName);
  if (!TlsFinishHandshake(conn)) {
    TlsReport(conn, 8, "Finished 发送失败");
    return false;
  }
  TlsReport(conn, 6, "");
  return true;
}

}  // namespace

// The timeout covers the whole handshake rather than each read. The previous deadline is put back
// on success and on failure alike.
bool TlsHandshake13(NTlsConn* conn, const char* serverName, u32 timeoutMs) {
  u64 saved = TlsDeadlineBegin(conn, timeoutMs);
  bool ok = RunHandshake13(conn, serverName);
  conn->deadline = saved;
  return ok;
}
