/*
 * Runs the client side of a TLS 1.2 handshake over an open connection and leaves the record keys
 * and sequence numbers in the NTlsConn. One Handshake12 is passed from step to step: the
 * ClientHello goes out, the server's flight is parsed into it, the server is verified, the ECDHE
 * secret becomes keys, and the two Finished messages close the exchange. Each step relies on
 * fields that earlier ones have filled, so the order in RunHandshake12 is fixed. Messages are
 * hashed in the order they cross the wire, because both Finished values depend on it.
 */
#include "NTls12.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NRandom.h"
#include "NClasses/NSha256.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NAesGcm.h"
#include "crypto/NConstantTime.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NHmac.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NWipe.h"
#include "tls/NCertParse.h"
#include "tls/NChainVerify.h"
#include "tls/NHostMatch.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsHandshake13.h"
#include "tls/NTlsKeyLog.h"
#include "tls/NTlsRecord.h"
#include "tls/NTlsVerify.h"


namespace {

constexpr i32 kMaxRecord = 18432;
// 0xFB800 is 1030144, and one more record of kMaxRecord brings it to 1048576, the same as
// kMaxMessageEnd.
constexpr i32 kMaxFlight = 0xFB800;
constexpr i32 kMaxMessageEnd = 1048576;

// The state of one TLS 1.2 handshake; lives in the call.
struct Handshake12 {
  NTlsConn* conn;
  TranscriptHasher transcript;
  NByteArray all;  // every handshake message so far, for a client CertificateVerify
  i32 allLength;
  u8 serverRandom[32];
  i32 keyLength;
  bool sha384;
  bool ecdsa;
  NByteArray certificate;  // body of the server Certificate
  // Points into certificate above, so it is valid only until that array is released.
  const u8* leaf;
  i32 leafLength;
  u16 curve;
  // Sized for the larger curve: 1 + 2 * 48 = 97 bytes with the leading format byte.
  u8 point[97];
  i32 pointLength;
  u16 skeScheme;
  u8 skeSignature[600];
  i32 skeSignatureLength;
  u8 params[256];
  i32 paramsLength;
  NTls12FlightOrder order;
  // Stays 0 when no client key fits the request; the client then answers with an empty certificate
  // list and sends no CertificateVerify.
  u16 clientScheme;
  u8 master[48];
};

// Adds a whole message, header included, to the running hash and to the raw copy. The raw bytes
// are needed as well because OnServerHello may have to restart the hash.
bool Record(Handshake12* h, const u8* message, i32 length) {
  TranscriptUpdate(&h->transcript, message, length);
  if (!TlsGrowBuffer(&h->all, h->allLength, h->allLength + length)) return false;
  memcpy(BytesChars(&h->all) + h->allLength, message, static_cast<size_t>(length));
  h->allLength += length;
  return true;
}

// Splits a message over records of at most 16384 bytes, the TLS limit for plaintext; 40000 bytes
// go out as 16384, 16384 and 7232.
bool SendPlain(Handshake12* h, const u8* message, i32 length) {
  for (i32 at = 0; at < length; at += 16384) {
    i32 n = length - at < 16384 ? length - at : 16384;
    if (!TlsWritePlainRecord(h->conn, 22, message + at, static_cast<u32>(n))) return false;
  }
  return true;
}

bool OnServerHello(Handshake12* h, const u8* body, i32 n, const u8* message) {
  u16 suite;
  if (!ParseServerHello12(body, n, h->serverRandom, &suite)) return false;
  // A TLS 1.3 server answering 1.2 marks the downgrade in its random: someone in the path forced it.
  if (memcmp(h->serverRandom + 24, "DOWNGRD", 7) == 0 && h->serverRandom[31] <= 1) {
    h->conn->error = kTlsErrHandshake;
    return false;
  }
  if (!Tls12SuiteInfo(suite, &h->keyLength, &h->sha384, &h->ecdsa)) return false;
  h->conn->tls12KeyLength = h->keyLength;
  // The hash is known only now, and the transcript was begun with SHA-256. For a SHA-384 suite it
  // starts again and takes in the raw copy, which at this point holds just the ClientHello.
  if (h->sha384) {
    TranscriptInit(&h->transcript, 48);
    TranscriptUpdate(&h->transcript, BytesData(&h->all), h->allLength);
  }
  return Record(h, message, n + 4);
}

bool OnServerKeyExchange(Handshake12* h, const u8* body, i32 n) {
  const u8 *point, *signature, *params;
  i32 pointLength, signatureLength, paramsLength;
  if (!ParseServerKeyExchange12(body, n, &h->curve, &point, &pointLength, &h->skeScheme, &signature,
                                &signatureLength, &params, &paramsLength))
    return false;
  // Curve 23 needs 65 bytes and 24 needs 97: the byte 4 for an uncompressed point, then two
  // coordinates of 32 or 48 bytes. Any other curve gives 0 and is refused.
  i32 want = h->curve == 23 ? 65 : h->curve == 24 ? 97 : 0;
  if (want == 0 || pointLength != want || point[0] != 4) return false;
  // Everything is copied because the parsed pointers lead into ReceiveFlight's buffer, which is
  // released before the signature is checked.
  memcpy(h->point, point, static_cast<size_t>(pointLength));
  h->pointLength = pointLength;
  memcpy(h->skeSignature, signature, static_cast<size_t>(signatureLength));
  h->skeSignatureLength = signatureLength;
  memcpy(h->params, params, static_cast<size_t>(paramsLength));
  h->paramsLength = paramsLength;
  return true;
}

bool OnCertificateRequest(Handshake12* h, const u8* body, i32 n) {
  const u8 *types, *schemes;
  i32 typeCount, pairCount;
  if (!ParseCertificateRequest12(body, n, &types, &typeCount, &schemes, &pairCount)) return false;
  NTlsConn* conn = h->conn;
  if (!conn->hasClientIdentity) return true;
  bool rsa = conn->clientIdentity.keyType == kClientKeyRsa;
  bool typeOk = false;
  // Certificate type 1 is RSA signing and 64 is ECDSA signing. If the server does not list the
  // identity's type, the handshake still goes on, without a client signature.
  for (i32 i = 0; i < typeCount; ++i) typeOk = typeOk || types[i] == (rsa ? 1 : 64);
  if (!typeOk) return true;
  h->clientScheme = PickSignatureScheme(&conn->clientIdentity, schemes, pairCount);
  // An RSA key with no match so far falls back to PKCS#1 v1.5 and takes the first listed pair with
  // SHA-256, SHA-384 or SHA-512 (hash bytes 4 to 6). The pair 5, 1 becomes 0x0501.
  for (i32 i = 0; rsa && h->clientScheme == 0 && i < pairCount; ++i) {
    u8 hashByte = schemes[2 * i], algorithm = schemes[2 * i + 1];
    if (algorithm == 1 && hashByte >= 4 && hashByte <= 6) h->clientScheme = static_cast<u16>(hashByte << 8 | 1);
  }
  return true;
}

// One server message of the first flight, in order.
bool OnMessage(Handshake12* h, const u8* message, i32 n) {
  const u8* body = message + 4;
  u8 type = message[0];
  // n is the body length, without the 4 header bytes. A repeated or misplaced message ends the
  // handshake before its body is parsed.
  if (!Tls12FlightAccept(&h->order, type, n)) return false;
  bool ok = true;
  switch (type) {
    case 2:
      // Records the message itself, since the suite it carries decides the transcript's hash.
      return OnServerHello(h, body, n, message);
    case 11:
      // A copy is kept because leaf must outlive the receive buffer.
      h->certificate = BytesFromData(body, static_cast<u32>(n));
      ok = static_cast<i32>(BytesSize(&h->certificate)) == n &&
           ParseCertificate12(BytesData(&h->certificate), n, &h->leaf, &h->leafLength);
      break;
    case 12:
      ok = OnServerKeyExchange(h, body, n);
      break;
    case 13:
      ok = OnCertificateRequest(h, body, n);
      break;
    default:
      break;
  }
  return ok && Record(h, message, n + 4);
}

// Gathers handshake bytes until ServerHelloDone. One record may hold several messages and one
// message may span several records, so held counts the bytes collected and at marks the next
// unparsed message.
bool ReceiveFlight(Handshake12* h) {
  NTlsConn* conn = h->conn;
  NByteArray buffer;
  BytesInit(&buffer);
  i32 held = 0, at = 0;
  bool ok = true;
  while (ok && !h->order.done) {
    while (ok && !h->order.done && held - at >= 4) {
      i32 n = static_cast<i32>(TlsGet24(BytesData(&buffer) + at + 1));
      // The limit is on where the message ends in the buffer, so it bounds the whole flight and
      // rejects a huge 24-bit length before waiting for its bytes.
      if (at + 4 + n > kMaxMessageEnd) ok = false;
      else if (held - at - 4 < n) break;
      else {
        ok = OnMessage(h, BytesData(&buffer) + at, n);
        at += 4 + n;
      }
    }
    if (!ok || h->order.done) break;
    u8 type;
    i32 length;
    if (held > kMaxFlight || TlsReadRecord(conn, kMaxRecord, &type, &length) != 1) {
      ok = false;
      break;
    }
    const u8* body = BytesData(&conn->recvBuffer) + 5;
    if (type == 22) {
      ok = TlsGrowBuffer(&buffer, held, held + length + kMaxRecord);
      if (ok) memcpy(BytesChars(&buffer) + held, body, static_cast<size_t>(length));
      held += length;
    } else {
      // Apart from handshake records only a warning alert (level 1) is tolerated, and not
      // close_notify, whose code is 0.
      ok = type == 21 && length == 2 && body[0] == 1 && body[1] != 0;
    }
    // Must follow the copy, as body points into the connection's receive buffer.
    TlsConsumeReceived(conn, 5 + length);
  }
  BytesRelease(&buffer);
  return ok && h->order.done;
}

// Splits the Certificate body into at most 16 certificates, in the order sent, as pointers into
// the array. The declared total must match exactly: one certificate of 500 bytes makes a total of
// 503 in a body of 506.
bool ChainList(const NByteArray* certificate, const u8** chain, i32* lengths, i32* count) {
  const u8* body = BytesData(certificate);
  i32 length = static_cast<i32>(BytesSize(certificate));
  if (length < 7 || static_cast<i32>(TlsGet24(body)) != length - 3) return false;
  *count = 0;
  for (i32 at = 3; at < length;) {
    if (length - at < 3 || *count == 16) return false;
    i32 n = static_cast<i32>(TlsGet24(body + at));
    if (n == 0 || at + 3 + n > length) return false;
    chain[*count] = body + at + 3;
    lengths[(*count)++] = n;
    at += 3 + n;
  }
  return *count > 0;
}

// Checks pins first, then the signature over the key exchange, then name and dates, then the
// configured trust sources. Those add up: pinned keys, trust keys and anchors must each pass when
// set.
bool VerifyServer12(Handshake12* h, const char* serverName) {
  NTlsConn* conn = h->conn;
  if (h->pointLength != 2 * (h->curve == 23 ? 32 : 48) + 1 || !h->leaf) return false;
  if (!TlsCheckPins(conn, h->leaf, h->leafLength)) {
    conn->error = kTlsErrPin;
    return false;
  }
  // The server signs both randoms followed by its key exchange parameters, which ties its ECDHE
  // key to this handshake. For a P-256 point that is 64 + 69 = 133 bytes.
  u8 signed_[64 + 256];
  memcpy(signed_, conn->clientRandom, 32);
  memcpy(signed_ + 32, h->serverRandom, 32);
  memcpy(signed_ + 64, h->params, static_cast<size_t>(h->paramsLength));
  // Schemes ending in 3, such as 0x0403, are ECDSA; the suite and the signature must agree on the
  // kind of key.
  if (h->ecdsa != ((h->skeScheme & 0xFF) == 3) ||
      !VerifySkeSignature(h->skeScheme, h->leaf, h->leafLength, signed_, 64 + h->paramsLength, h->skeSignature,
                          h->skeSignatureLength))
    return false;
  // Skips the name, date and chain checks below; the pins and the key exchange signature have been
  // checked by now.
  if (conn->insecure) return true;
  if (!serverName || !serverName[0]) return false;
  char time[15] = {};
  UtcTimeString(time);
  const u8* now14 = reinterpret_cast<const u8*>(time);
  i32 nameLength = static_cast<i32>(strlen(serverName));
  // Set in advance so that the plain failures below report a certificate error; cleared on
  // success.
  conn->error = kTlsErrCertificate;
  if (!VerifyHostname(h->leaf, h->leafLength, serverName, nameLength) ||
      !CheckCertValidity(h->leaf, h->leafLength, now14))
    return false;
  if (conn->pinnedKeyCount > 0) {
    u8 key[32];
    // A leaf without an Ed25519 key cannot match, so it ends in the pin error too.
    bool found = false;
    if (CertGetEd25519Key(h->leaf, h->leafLength, key)) {
      for (i32 i = 0; i < conn->pinnedKeyCount && !found; ++i)
        found = memcmp(BytesData(&conn->pinnedKeys) + 32 * i, key, 32) == 0;
    }
    if (!found) {
      conn->error = kTlsErrPin;
      return false;
    }
  }
  const u8* chain[16];
  i32 lengths[16], count = 0;
  if (conn->trustKeyCount > 0) {
    if (!ChainList(&h->certificate, chain, lengths, &count)) return false;
    bool ok = false;
    for (i32 i = 0; i < conn->trustKeyCount && !ok; ++i)
      ok = VerifyEd25519Chain(chain, lengths, count, BytesData(&conn->trustKeys) + 32 * i, serverName, nameLength,
                              now14);
    if (!ok) return false;
  }
  // True when no trust key, pinned key or pin is configured. Only then is the system store
  // consulted, and only if there are no anchors.
  bool nothing = conn->trustKeyCount == 0 && conn->pinnedKeyCount == 0 && StringLength(&conn->pins) == 0;
  if (conn->anchors.count > 0) {
    if (!ChainList(&h->certificate, chain, lengths, &count) ||
        !VerifyWithTrustStore(&conn->anchors, chain, lengths, count, serverName, nameLength, now14))
      return false;
  } else if (nothing && conn->useSystemStore) {
    if (!ChainList(&h->certificate, chain, lengths, &count)) return false;
    // 0 is a final refusal and a positive result accepts. A negative one leaves the decision to
    // the store from TrustStoreGet, and a missing or empty store refuses.
    i32 r = VerifyServerCertChain(chain, lengths, count, serverName);
    if (r == 0) return false;
    if (r < 0) {
      NTrustStore* store = TrustStoreGet();
      if (!store || store->count == 0 ||
          !VerifyWithTrustStore(store, chain, lengths, count, serverName, nameLength, now14))
        return false;
    }
  } else if (nothing) {
    return false;
  }
  conn->error = 0;
  return true;
}

// Makes the client's ephemeral key pair, writes the public point in uncompressed form and derives
// the master secret into h. publicPoint needs room for 97 bytes.
bool KeyExchange(Handshake12* h, u8* publicPoint, i32* publicLength) {
  bool p256 = h->curve == 23;
  i32 c = p256 ? 32 : 48;
  u8 priv[48], pub[96], shared[48];
  bool ok = false;
  // Not every random string is a valid private key, so a refused draw is repeated, up to 8 tries
  // in all.
  for (i32 i = 0; i < 8 && !ok; ++i) {
    if (!RandomBytes(priv, c)) break;
    ok = p256 ? P256PublicKey(priv, pub) : P384PublicKey(priv, pub);
  }
  // The + 1 skips the format byte, which OnServerKeyExchange has checked to be 4.
  if (ok) ok = p256 ? P256SharedSecret(priv, h->point + 1, shared) : P384SharedSecret(priv, h->point + 1, shared);
  WipeBytes(priv, sizeof(priv));
  if (ok) {
    publicPoint[0] = 4;
    memcpy(publicPoint + 1, pub, static_cast<size_t>(2 * c));
    *publicLength = 2 * c + 1;
    Tls12MasterSecret(h->sha384, shared, c, h->conn->clientRandom, h->serverRandom, h->master);
  }
  WipeBytes(shared, sizeof(shared));
  return ok;
}

// Sends Certificate if one was requested, ClientKeyExchange, CertificateVerify if a client key
// signs, ChangeCipherSpec and the sealed Finished, in the order the protocol fixes. The write key
// and IV must already be in conn.
bool SendClientFlight(Handshake12* h, const u8* point, i32 pointLength) {
  NTlsConn* conn = h->conn;
  if (h->order.request) {
    const u8* certs[16];
    i32 lengths[16], count = 0;
    if (h->clientScheme != 0) {
      if (BytesSize(&conn->clientChain) > 1048576) return false;
      count = SplitDerChain(BytesData(&conn->clientChain), static_cast<i32>(BytesSize(&conn->clientChain)), certs,
                            lengths, 16);
      if (count < 0) return false;
    }
    i32 total = 0;
    for (i32 i = 0; i < count; ++i) total += 3 + lengths[i];
    // 7 is the 4-byte header plus the 3-byte list length. One certificate of 500 bytes gives a
    // total of 503 and a message of 510; with none, just the 7 bytes go out.
    NByteArray message = BytesZeroed(static_cast<u32>(total + 7));
    if (static_cast<i32>(BytesSize(&message)) != total + 7) return false;
    u8* p = BytesChars(&message);
    WriteHandshakeHeader(11, total + 3, p);
    TlsPut24(p + 4, static_cast<u32>(total));
    for (i32 i = 0, at = 7; i < count; at += 3 + lengths[i], ++i) {
      TlsPut24(p + at, static_cast<u32>(lengths[i]));
      memcpy(p + at + 3, certs[i], static_cast<size_t>(lengths[i]));
    }
    bool ok = Record(h, p, total + 7) && SendPlain(h, p, total + 7);
    BytesRelease(&message);
    if (!ok) return false;
  }
  u8 cke[112];
  i32 n = BuildClientKeyExchange12(point, pointLength, cke, sizeof(cke));
  if (n < 0 || !Record(h, cke, n) || !SendPlain(h, cke, n)) return false;
  if (h->order.request && h->clientScheme != 0) {
    u8 signature[512];
    i32 signatureLength = 0;
    // The signature covers the messages up to and including ClientKeyExchange, so it is made after
    // that one is recorded and before CertificateVerify is.
    bool ok = ClientIdentitySign(&conn->clientIdentity, h->clientScheme, BytesData(&h->all), h->allLength, signature,
                                 sizeof(signature), &signatureLength);
    u8 verify[4 + 4 + 512];
    i32 v = ok ? BuildCertificateVerifyBody(h->clientScheme, signature, signatureLength, verify + 4, 516) : -1;
    WipeBytes(signature, sizeof(signature));
    if (v < 0) return false;
    WriteHandshakeHeader(15, v, verify);
    if (!Record(h, verify, v + 4) || !SendPlain(h, verify, v + 4)) return false;
  }
  // A complete plaintext record: type 20, version 3.3, length 1, value 1. It is not a handshake
  // message, so it stays out of the transcript.
  static const u8 kChangeCipherSpec[6] = {20, 3, 3, 0, 1, 1};
  if (!TlsSendBytes(conn, kChangeCipherSpec, 6)) return false;
  // A copy is finished because the running hash must still take in this Finished.
  TranscriptHasher copy = h->transcript;
  u8 hash[48], verifyData[12], finished[16], sealed[16 + 24 + 5];
  TranscriptHashFinish(&copy, hash);
  Tls12FinishedVerifyData(h->sha384, h->master, "client finished", hash, h->sha384 ? 48 : 32, verifyData);
  BuildFinished12(verifyData, finished, sizeof(finished));
  // Sequence 0, as this is the first record under the new key. Sealing turns 16 bytes into 40,
  // written behind 5 bytes left free for the record header.
  i32 s = Tls12SealRecord(conn->tls12WriteKey, h->keyLength, conn->tls12WriteIv, 0, 22, 0x0303, finished, 16,
                          sealed + 5);
  bool ok = s > 0;
  if (ok) {
    sealed[0] = 22;
    sealed[1] = sealed[2] = 3;
    TlsPut16(sealed + 3, static_cast<u32>(s));
    ok = TlsSendBytes(conn, sealed, s + 5);
  }
  // The server's Finished covers the client's in its plain 16-byte form, so it is hashed once the
  // client's own value has been computed.
  if (ok) TranscriptUpdate(&h->transcript, finished, 16);
  WipeBytes(verifyData, sizeof(verifyData));
  return ok;
}

// Waits for ChangeCipherSpec, then for the sealed Finished. After the switch an accepted record
// must open under the read key with the next sequence number.
bool ReceiveServerFinished(Handshake12* h) {
  NTlsConn* conn = h->conn;
  bool protectedState = false;
  u64 seq = 0;
  for (i32 warnings = 0;;) {
    u8 type;
    i32 length;
    if (TlsReadRecord(conn, kMaxRecord, &type, &length) != 1 || length > 2048) return false;
    const u8* body = BytesData(&conn->recvBuffer) + 5;
    u8 plain[64];
    bool warning = false;
    if (!protectedState) {
      if (type == 20 && length == 1 && body[0] == 1) protectedState = true;
      else if (type == 21 && length == 2 && body[0] == 1 && body[1] != 0) warning = true;
      else return false;
    } else if (type == 21 && length <= 88) {
      // The limit of 88 is the 64 bytes of plain plus 24 for nonce and tag.
      i32 n = Tls12OpenRecord(conn->tls12ReadKey, h->keyLength, conn->tls12ReadIv, seq, 21, 0x0303, body, length,
                              plain, 64);
      if (n != 2 || plain[0] != 1 || plain[1] == 0) return false;
      // Alerts use up sequence numbers too: after one alert, Finished opens with 1 and
      // tls12ReadSeq becomes 2.
      ++seq;
      warning = true;
    } else if (type == 22 && length == 40) {
      // 40 is the sealed size of a 16-byte Finished: 8 nonce, 16 content and 16 tag bytes.
      i32 n = Tls12OpenRecord(conn->tls12ReadKey, h->keyLength, conn->tls12ReadIv, seq, 22, 0x0303, body, length,
                              plain, 64);
      TlsConsumeReceived(conn, 5 + length);
      if (n != 16 || plain[0] != 20 || TlsGet24(plain + 1) != 12) return false;
      TranscriptHasher copy = h->transcript;
      u8 hash[48], expected[12];
      TranscriptHashFinish(&copy, hash);
      Tls12FinishedVerifyData(h->sha384, h->master, "server finished", hash, h->sha384 ? 48 : 32, expected);
      // Compared in constant time, so that timing does not show how many bytes matched.
      bool ok = CtMemEqual(expected, plain + 4, 12) != 0;
      WipeBytes(expected, sizeof(expected));
      if (ok) conn->tls12ReadSeq = seq + 1;
      return ok;
    } else {
      return false;
    }
    TlsConsumeReceived(conn, 5 + length);
    // Four warnings are tolerated; the fifth ends the handshake, so alerts cannot keep the loop
    // going.
    if (warning && ++warnings > 4) return false;
  }
}

bool RunHandshake12(NTlsConn* conn, const char* serverName) {
  if (!RandomBytes(conn->clientRandom, 32)) return false;
  Handshake12* h = static_cast<Handshake12*>(MemAlloc(sizeof(Handshake12)));
  if (!h) return false;
  // Zeroing also puts order in its starting state and clientScheme at 0.
  memset(h, 0, sizeof(*h));
  h->conn = conn;
  BytesInit(&h->all);
  BytesInit(&h->certificate);
  TranscriptInit(&h->transcript, 32);
  // The server name extension does not allow IP addresses, so one is left out of the hello;
  // VerifyServer12 still gets the full serverName.
  const char* name = TlsIsAddressLiteral(serverName) ? nullptr : serverName;
  i32 nameLength = name ? static_cast<i32>(strlen(name)) : 0;
  u8 hello[600];
  i32 n = nameLength <= 255 ? BuildClientHello12(conn->clientRandom, name, nameLength, hello, sizeof(hello), nullptr, 0)
                            : -1;
  bool ok = n > 0 && Record(h, hello, n) && TlsWritePlainRecord(conn, 22, hello, static_cast<u32>(n));
  // The server is verified before any key is derived from its point.
  ok = ok && ReceiveFlight(h) && VerifyServer12(h, serverName);
  u8 point[97];
  i32 pointLength = 0;
  if (ok) ok = KeyExchange(h, point, &pointLength);
  if (ok) {
    KeyLogWrite("CLIENT_RANDOM", conn->clientRandom, h->master, 48);
    Tls12KeyBlock(h->sha384, h->keyLength, h->master, conn->clientRandom, h->serverRandom, conn->tls12WriteKey,
                  conn->tls12ReadKey, conn->tls12WriteIv, conn->tls12ReadIv);
    ok = SendClientFlight(h, point, pointLength) && ReceiveServerFinished(h);
  }
  // The client's Finished has used number 0.
  if (ok) conn->tls12WriteSeq = 1;
  // Reached on success and failure alike, so the secrets are wiped either way. The arrays are
  // released before h is wiped, because h holds them.
  WipeBytes(h->master, sizeof(h->master));
  BytesSecureClear(&h->all);
  BytesRelease(&h->all);
  BytesRelease(&h->certificate);
  WipeBytes(h, sizeof(*h));
  MemFree(h);
  return ok;
}

}  // namespace

// Gives the handshake its own deadline and puts the earlier one back whatever the result.
bool TlsHandshake12(NTlsConn* conn, const char* serverName, u32 timeoutMs) {
  if (!conn || !conn->stream) return false;
  u64 saved = TlsDeadlineBegin(conn, timeoutMs);
  bool ok = RunHandshake12(conn, serverName);
  conn->deadline = saved;
  return ok;
}
