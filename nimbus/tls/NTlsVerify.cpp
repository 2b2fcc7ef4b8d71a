/*
 * Decides whether a TLS 1.3 server is accepted, from the handshake messages already stored in the
 * connection. TlsVerifyServer checks pins first, then the CertificateVerify signature, then name,
 * dates and trust unless the connection is insecure, and the stapled OCSP response last. The
 * helpers parse certificateMsg in place, so that buffer must not change while a check runs. The
 * result is the returned bool; conn->error is set for some refusals only.
 */
#include "NTlsVerify.h"

#include <string.h>

#include "NClasses/NBase64.h"
#include "NClasses/NClock.h"
#include "NClasses/NSha256.h"
#include "tls/NCertParse.h"
#include "tls/NChainVerify.h"
#include "tls/NHostMatch.h"
#include "tls/NOcsp.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsRecord.h"

namespace {

i32 Length(const char* text) { return text ? static_cast<i32>(strlen(text)) : 0; }
const u8* TimeBytes(const char* time14) { return reinterpret_cast<const u8*>(time14); }

// Passed through the walk's user pointer; both arrays belong to the caller and hold `capacity`
// entries.
struct ChainCollector {
  const u8** certs;
  i32* lengths;
  i32 capacity;
  i32 count;
  bool overflow;
};

bool Collect(const u8* cert, i32 length, void* user, i32) {
  ChainCollector* c = static_cast<ChainCollector*>(user);
  // The flag lets TlsCollectChain refuse an overlong list whatever the walk itself returns after
  // being stopped.
  if (c->count == c->capacity) {
    c->overflow = true;
    return false;
  }
  c->certs[c->count] = cert;
  c->lengths[c->count++] = length;
  return true;
}

// The leaf of a TLS 1.3 Certificate body (context, list, first entry).
bool LeafOf(const u8* body, i32 b, const u8** leaf, i32* leafLength) {
  if (b < 1) return false;
  // With an empty context (c = 0) the list length is at offset 1, the first entry's length at 4
  // and its certificate at 7.
  i32 c = body[0];
  if (c + 1 > b || c + 4 > b) return false;
  i32 l = static_cast<i32>(TlsGet24(body + 1 + c));
  if (l < 3 || c + 4 + l > b) return false;
  i32 n = static_cast<i32>(TlsGet24(body + 4 + c));
  if (n < 1 || c + 7 + n > b) return false;
  *leaf = body + c + 7;
  *leafLength = n;
  return true;
}

// Rebuilds the transcript hash up to Certificate and checks the server's signature over it with
// the leaf's key. ed25519Key may be relied on only when *isEd25519 comes back true.
bool VerifyCertificateVerify(const NTlsConn* conn, const u8* leaf, i32 leafLength, u8* ed25519Key, bool* isEd25519) {
  // The 4 bytes skipped are the handshake header: type and 24-bit length. A message shorter than
  // that makes b negative, which the next check also refuses.
  const u8* body = BytesData(&conn->certificateVerifyMsg) + 4;
  i32 b = static_cast<i32>(BytesSize(&conn->certificateVerifyMsg)) - 4;
  if (b < 4) return false;
  u32 scheme = TlsGet16(body);
  i32 s = static_cast<i32>(TlsGet16(body + 2));
  if (s + 4 > b) return false;
  const u8* signature = body + 4;
  TranscriptHasher hasher;
  TranscriptInit(&hasher, conn->hashLength);
  // Hashed in the order sent, or the hash differs from the server's. CertificateVerify itself
  // stays out because its signature covers only what precedes it.
  const NByteArray* parts[] = {&conn->clientHelloMsg, &conn->serverHelloMsg, &conn->encryptedExtensionsMsg,
                               &conn->certificateRequest, &conn->certificateMsg};
  for (const NByteArray* p : parts) TranscriptUpdateBytes(&hasher, p);
  u8 t[48];
  TranscriptHashFinish(&hasher, t);
  i32 h = conn->hashLength;
  *isEd25519 = false;
  switch (scheme) {
    case 0x0807: {
      // The signed content is 64 spaces, a 33-byte label, a zero byte and the hash: 146 bytes at
      // most, with a 48-byte hash.
      u8 content[176];
      // Ed25519VerifyPure is given no signature length, so the 64 bytes must be established here.
      if (s != 64 || !CertGetEd25519Key(leaf, leafLength, ed25519Key)) return false;
      i32 n = ServerCertVerifyContent(t, h, content, sizeof(content));
      *isEd25519 = n > 0 && Ed25519VerifyPure(ed25519Key, content, n, signature);
      return *isEd25519;
    }
    case 0x0403: {
      u8 key[64];
      return CertGetP256Key(leaf, leafLength, key) && VerifyCertVerifyP256(key, t, signature, s, h);
    }
    case 0x0503: {
      u8 key[96];
      return CertGetP384Key(leaf, leafLength, key) && VerifyCertVerifyP384(key, t, signature, s, h);
    }
    case 0x0603: {
      // Two coordinates of 66 bytes each, since 521 bits do not fit in 65.
      u8 key[132];
      return CertGetP521Key(leaf, leafLength, key) && VerifyCertVerifyP521(key, t, signature, s, h);
    }
    case 0x0804:
    case 0x0805:
    case 0x0806: {
      u8 modulus[512], exponent[16];
      i32 ml = 0, el = 0;
      if (!CertGetRsaKey(leaf, leafLength, modulus, sizeof(modulus), &ml, exponent, sizeof(exponent), &el)) return false;
      // The case labels admit three schemes only, so the last branch can only be 0x0806.
      auto verify = scheme == 0x0804 ? VerifyCertVerifyPssSha256
                                     : scheme == 0x0805 ? VerifyCertVerifyPssSha384 : VerifyCertVerifyPssSha512;
      return verify(modulus, ml, exponent, el, t, signature, s, h);
    }
    default:
      return false;
  }
}

// Each configured kind of trust must accept the server; they are not alternatives. With none
// configured, true means only that name and dates fit, and TlsVerifyServer has to decide the rest.
bool ChainChecks(NTlsConn* conn, const char* serverName, const u8* leaf, i32 leafLength, const u8* edKey,
                 bool isEd25519, const char* time) {
  const u8* certBody = BytesData(&conn->certificateMsg) + 4;
  i32 certBodyLength = static_cast<i32>(BytesSize(&conn->certificateMsg)) - 4;
  const u8* chain[16];
  i32 lengths[16];
  if (!serverName || !serverName[0]) return false;
  if (!VerifyHostname(leaf, leafLength, serverName, static_cast<i32>(strlen(serverName)))) return false;
  if (!CheckCertValidity(leaf, leafLength, TimeBytes(time))) return false;
  if (conn->pinnedKeyCount > 0) {
    bool found = false;
    // Keys are packed 32 bytes apart. For a leaf without a verified Ed25519 key the loop never
    // runs, so edKey is not read and the check fails.
    for (i32 i = 0; isEd25519 && i < conn->pinnedKeyCount && !found; ++i)
      found = memcmp(BytesData(&conn->pinnedKeys) + 32 * i, edKey, 32) == 0;
    if (!found) return false;
  }
  if (conn->trustKeyCount > 0) {
    // The limit is 8 although the arrays hold 16: nine certificates give -1 and are refused.
    i32 n = TlsCollectChain(certBody, certBodyLength, chain, lengths, 8);
    if (n < 1) return false;
    bool ok = false;
    for (i32 i = 0; i < conn->trustKeyCount && !ok; ++i)
      ok = VerifyEd25519Chain(chain, lengths, n, BytesData(&conn->trustKeys) + 32 * i, serverName, Length(serverName),
                              TimeBytes(time));
    if (!ok) return false;
  }
  if (conn->anchors.count > 0) {
    i32 n = TlsCollectChain(certBody, certBodyLength, chain, lengths, 16);
    if (n < 1 ||
        !VerifyWithTrustStore(&conn->anchors, chain, lengths, n, serverName, Length(serverName), TimeBytes(time))) {
      conn->error = kTlsErrCertificate;
      return false;
    }
  }
  return true;
}

bool SystemCheck(NTlsConn* conn, const char* serverName, const char* time) {
  const u8* chain[16];
  i32 lengths[16];
  i32 n = TlsCollectChain(BytesData(&conn->certificateMsg) + 4, static_cast<i32>(BytesSize(&conn->certificateMsg)) - 4,
                          chain, lengths, 16);
  // Set in advance so that every early return below reports it; only success clears it.
  conn->error = kTlsErrCertificate;
  if (n < 1) return false;
  i32 r = VerifyServerCertChain(chain, lengths, n, serverName);
  if (r == 0) return false;
  // Zero is a final refusal and a positive result is accepted; only a negative one falls back to
  // the process-wide bundle store.
  if (r < 0) {
    NTrustStore* store = TrustStoreGet();
    if (!store || store->count == 0 ||
        !VerifyWithTrustStore(store, chain, lengths, n, serverName, Length(serverName), TimeBytes(time)))
      return false;
  }
  conn->error = 0;
  return true;
}

// Leaves -1 when no response is stapled, 3 when one is present but could not be verified, and
// otherwise the status OcspVerifyResponse read.
void StapledOcsp(NTlsConn* conn, const u8* leaf, i32 leafLength, const char* time) {
  conn->ocspStatus = -1;
  const u8 *response, *issuer;
  i32 responseLength, issuerLength;
  if (!FindStapledOcsp(BytesData(&conn->certificateMsg) + 4, static_cast<i32>(BytesSize(&conn->certificateMsg)) - 4,
                       &response, &responseLength, &issuer, &issuerLength) ||
      responseLength <= 0)
    return;
  conn->ocspStatus = 3;
  i32 status = 3;
  if (issuer && OcspVerifyResponse(response, responseLength, leaf, leafLength, issuer, issuerLength, TimeBytes(time),
                                   &status, nullptr))
    conn->ocspStatus = status;
}

}  // namespace

// The arrays may be partly filled when the result is -1, so callers must test the count before
// using them.
i32 TlsCollectChain(const u8* body, i32 length, const u8** certs, i32* lengths, i32 capacity) {
  ChainCollector c = {certs, lengths, capacity, 0, false};
  if (!WalkCertificateList(body, length, Collect, &c) || c.overflow) return -1;
  return c.count;
}

// Writes year, month, day, hour, minute and second as 14 digits without a terminator.
void UtcTimeString(char out14[14]) {
  u64 seconds = static_cast<u64>(FileTimeToUnixSeconds(static_cast<i64>(NowFileTime())));
  NCivilTime t;
  UnixToCivil(seconds, &t);
  const int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  char* p = out14;
  for (int i = 0; i < 6; ++i) {
    int width = i == 0 ? 4 : 2;
    // Leading zeros come from the division: month 7 gives 7 / 10 = 0, then 7, hence "07".
    for (int d = width - 1; d >= 0; --d) {
      int v = fields[i];
      for (int k = 0; k < d; ++k) v /= 10;
      *p++ = static_cast<char>('0' + v % 10);
    }
  }
}

// Pins are Base64 SHA-256 digests of the leaf's public key info, separated by ";". One match is
// enough, and an empty list accepts any leaf.
bool TlsCheckPins(const NTlsConn* conn, const u8* leaf, i32 leafLength) {
  i32 total = StringLength(&conn->pins);
  if (total == 0) return true;
  const u8* spki;
  i32 spkiLength;
  if (!CertGetSpki(leaf, leafLength, &spki, &spkiLength)) return false;
  u8 digest[32];
  Sha256Digest(spki, spkiLength, digest);
  NString encoded = Base64EncodeData(digest, 32);
  const char* want = StringData(&encoded);
  i32 wantLength = StringLength(&encoded);
  const char* pins = StringData(&conn->pins);
  bool match = false;
  // For "a;b" (total 3) start goes 0, 2, 4: the last pin needs no ";" and moves start past total,
  // which ends the loop.
  for (i32 start = 0; start <= total && !match;) {
    i32 end = start;
    while (end < total && pins[end] != ';') ++end;
    // Comparing lengths first keeps memcmp inside the pin list.
    match = end - start == wantLength && memcmp(pins + start, want, static_cast<size_t>(wantLength)) == 0;
    start = end + 1;
  }
  StringRelease(&encoded);
  return match;
}

bool TlsVerifyServer(NTlsConn* conn, const char* serverName) {
  // A resumed handshake carries no certificate, so settings that need one to be examined refuse
  // it.
  if (conn->pskAccepted)
    return StringLength(&conn->pins) == 0 && conn->pinnedKeyCount == 0 && !conn->requireOcsp;
  if (BytesSize(&conn->certificateMsg) == 0 || BytesSize(&conn->certificateVerifyMsg) == 0) {
    if (StringLength(&conn->pins) > 0) {
      conn->error = kTlsErrPin;
      return false;
    }
    return conn->insecure && conn->pinnedKeyCount == 0;
  }
  const u8* leaf;
  i32 leafLength;
  if (!LeafOf(BytesData(&conn->certificateMsg) + 4, static_cast<i32>(BytesSize(&conn->certificateMsg)) - 4, &leaf,
              &leafLength))
    return false;
  // Runs before the insecure test below, so pins and the signature bind insecure connections too.
  if (!TlsCheckPins(conn, leaf, leafLength)) {
    conn->error = kTlsErrPin;
    return false;
  }
  u8 edKey[32];
  bool isEd25519 = false;
  if (!VerifyCertificateVerify(conn, leaf, leafLength, edKey, &isEd25519)) return false;
  // One byte more than UtcTimeString writes, so the zeroed last byte terminates the text.
  char time[15] = {};
  UtcTimeString(time);
  if (!conn->insecure) {
    if (!ChainChecks(conn, serverName, leaf, leafLength, edKey, isEd25519, time)) return false;
    // Pins count as configuration, so a pinned leaf is not put to the system store. With nothing
    // configured and that store switched off, the server is refused, since ChainChecks alone
    // established no trust.
    bool nothingConfigured = conn->trustKeyCount == 0 && conn->pinnedKeyCount == 0 && conn->anchors.count == 0 &&
                             StringLength(&conn->pins) == 0;
    if (nothingConfigured && conn->useSystemStore && !SystemCheck(conn, serverName, time)) return false;
    if (nothingConfigured && !conn->useSystemStore) {
      conn->error = kTlsErrCertificate;
      return false;
    }
  }
  StapledOcsp(conn, leaf, leafLength, time);
  // Status 1 refuses the server even when OCSP is not required; requireOcsp further refuses -1 and
  // 3.
  if (conn->ocspStatus == 1) {
    conn->error = kTlsErrCertificate;
    return false;
  }
  if (conn->requireOcsp && conn->ocspStatus != 0) {
    conn->error = kTlsErrOcsp;
    return false;
  }
  return true;
}
