#include "NTls12.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NRandom.h"
#include "NClasses/NSha256.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NAesGcm.h"
#include "crypto/NBigNum.h"
#include "crypto/NConstantTime.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NHmac.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"
#include "crypto/NWipe.h"
#include "tls/NCertParse.h"
#include "tls/NHostMatch.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsHandshake13.h"
#include "tls/NTlsKeyLog.h"
#include "tls/NTlsRecord.h"
#include "tls/NTlsVerify.h"

namespace {

const u16 kSuites12[] = {0xC02B, 0xC02F, 0xC02C, 0xC030};
// Sent after the suites so that a server refuses a renegotiation spliced onto this connection.
constexpr u16 kRenegotiationScsv = 0x00FF;
constexpr i32 kMaxRecord = 18432;
constexpr i32 kMaxFlight = 0xFB800;
constexpr i32 kMaxMessageEnd = 1048576;

void Prf(void (*hmac)(const void*, i32, const void*, i32, u8*), i32 h, const u8* secret, i32 secretLength,
         const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  if (!out || outLength <= 0 || seedLength < 0 || seedLength > 512 || (!seed && seedLength > 0)) return;
  u8 a[48], block[48], work[48 + 512];
  hmac(secret, secretLength, seed, seedLength, a);
  for (i32 done = 0; done < outLength;) {
    memcpy(work, a, static_cast<size_t>(h));
    if (seedLength > 0) memcpy(work + h, seed, static_cast<size_t>(seedLength));
    hmac(secret, secretLength, work, h + seedLength, block);
    i32 n = outLength - done < h ? outLength - done : h;
    memcpy(out + done, block, static_cast<size_t>(n));
    done += n;
    hmac(secret, secretLength, a, h, a);
  }
  WipeBytes(a, sizeof(a));
  WipeBytes(block, sizeof(block));
  WipeBytes(work, sizeof(work));
}

void PrfBy(bool sha384, const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  if (sha384) Tls12PrfSha384(secret, secretLength, seed, seedLength, out, outLength);
  else Tls12PrfSha256(secret, secretLength, seed, seedLength, out, outLength);
}

void AdditionalData(u64 sequence, u8 type, u16 version, i32 length, u8 out[13]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(sequence >> (56 - 8 * i));
  out[8] = type;
  TlsPut16(out + 9, version);
  TlsPut16(out + 11, static_cast<u32>(length));
}

bool VerifyRsa(const NCertKey& key, u16 scheme, const u8* data, i32 dataLength, const u8* sig, i32 sigLength) {
  if (key.keyType != CertKeyRsa || !TlsRsaModulusStrong(key.rsaModulus, key.rsaModulusLength)) return false;
  NRsaKey rsa = {};
  bool ok = BigNumSetBytes(&rsa.n, key.rsaModulus, key.rsaModulusLength) &&
            BigNumSetBytes(&rsa.exponent, key.rsaExponent, key.rsaExponentLength);
  if (ok) {
    switch (scheme) {
      case 0x0804: ok = RsaPssVerifySha256(&rsa, data, dataLength, sig, sigLength, 32); break;
      case 0x0805: ok = RsaPssVerifySha384(&rsa, data, dataLength, sig, sigLength, 48); break;
      case 0x0806: ok = RsaPssVerifySha512(&rsa, data, dataLength, sig, sigLength, 64); break;
      case 0x0401: ok = RsaPkcs1VerifySha256(&rsa, data, dataLength, sig, sigLength); break;
      case 0x0501: ok = RsaPkcs1VerifySha384(&rsa, data, dataLength, sig, sigLength); break;
      case 0x0601: ok = RsaPkcs1VerifySha512(&rsa, data, dataLength, sig, sigLength); break;
      default: ok = false;
    }
  }
  BigNumFree(&rsa.n);
  BigNumFree(&rsa.exponent);
  return ok;
}

// An ECDSA signature over a digest of any of the three hashes, by the curve of the key.
bool VerifyEcdsaForKey(const NCertKey& key, const u8* digest, i32 digestLength, const u8* der, i32 derLength) {
  if (key.keyType == CertKeyP256) {
    u8 rs[64];
    return EcdsaSigFromDerP256(der, derLength, rs) && P256VerifyCore(key.p256Key, digest, digestLength, rs);
  }
  if (key.keyType == CertKeyP384) {
    u8 rs[96];
    return EcdsaSigFromDer(der, derLength, rs, rs + 48, 48) && P384VerifyCore(key.p384Key, digest, digestLength, rs);
  }
  if (key.keyType == CertKeyP521) {
    u8 rs[132], wide[66] = {};
    memcpy(wide + 66 - digestLength, digest, static_cast<size_t>(digestLength));
    return EcdsaSigFromDer(der, derLength, rs, rs + 66, 66) && P521Verify(key.p521Key, wide, rs);
  }
  return false;
}

}  // namespace

void Tls12PrfSha256(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  Prf(HmacSha256, 32, secret, secretLength, seed, seedLength, out, outLength);
}

void Tls12PrfSha384(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  Prf(HmacSha384, 48, secret, secretLength, seed, seedLength, out, outLength);
}

void Tls12MasterSecret(bool sha384, const u8* premaster, i32 premasterLength, const u8 clientRandom[32],
                       const u8 serverRandom[32], u8 out[48]) {
  if (!clientRandom || !serverRandom || !out || premasterLength < 0 || (!premaster && premasterLength > 0)) return;
  u8 seed[77];
  memcpy(seed, "master secret", 13);
  memcpy(seed + 13, clientRandom, 32);
  memcpy(seed + 45, serverRandom, 32);
  PrfBy(sha384, premaster, premasterLength, seed, 77, out, 48);
  WipeBytes(seed, sizeof(seed));
}

void Tls12KeyBlock(bool sha384, i32 keyLength, const u8 master[48], const u8 clientRandom[32],
                   const u8 serverRandom[32], u8* clientKey, u8* serverKey, u8 clientIv[4], u8 serverIv[4]) {
  if ((keyLength != 16 && keyLength != 32) || !master || !clientRandom || !serverRandom || !clientKey ||
      !serverKey || !clientIv || !serverIv)
    return;
  u8 seed[77], block[72];
  memcpy(seed, "key expansion", 13);
  memcpy(seed + 13, serverRandom, 32);
  memcpy(seed + 45, clientRandom, 32);
  PrfBy(sha384, master, 48, seed, 77, block, 2 * keyLength + 8);
  memcpy(clientKey, block, static_cast<size_t>(keyLength));
  memcpy(serverKey, block + keyLength, static_cast<size_t>(keyLength));
  memcpy(clientIv, block + 2 * keyLength, 4);
  memcpy(serverIv, block + 2 * keyLength + 4, 4);
  WipeBytes(seed, sizeof(seed));
  WipeBytes(block, sizeof(block));
}

void Tls12FinishedVerifyData(bool sha384, const u8 master[48], const char* label, const u8* hash, i32 hashLength,
                             u8 out[12]) {
  if (!master || !label || !hash || !out || hashLength < 0) return;
  i32 labelLength = static_cast<i32>(strlen(label));
  if (labelLength + hashLength > 512) return;
  u8 seed[512];
  memcpy(seed, label, static_cast<size_t>(labelLength));
  memcpy(seed + labelLength, hash, static_cast<size_t>(hashLength));
  PrfBy(sha384, master, 48, seed, labelLength + hashLength, out, 12);
  WipeBytes(seed, sizeof(seed));
}

i32 Tls12SealRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* content, i32 length, u8* out) {
  if (!key || !iv || !out || (!content && length > 0) || static_cast<u32>(length) > 16384u ||
      (keyLength != 16 && keyLength != 32))
    return -1;
  u8 nonce[12], aad[13], tag[16];
  memcpy(nonce, iv, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<u8>(sequence >> (56 - 8 * i));
  AdditionalData(sequence, type, version, length, aad);
  memcpy(out, nonce + 4, 8);
  bool ok = AesGcmSeal(key, keyLength, nonce, 12, aad, 13, content, length, out + 8, tag) == 1;
  if (ok) memcpy(out + 8 + length, tag, 16);
  WipeBytes(nonce, sizeof(nonce));
  WipeBytes(tag, sizeof(tag));
  return ok ? length + 24 : -1;
}

i32 Tls12OpenRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* fragment, i32 fragmentLength, u8* out, i32 capacity) {
  if (!key || !iv || !fragment || !out || capacity < 0 || (keyLength != 16 && keyLength != 32) || fragmentLength < 24)
    return -1;
  i32 length = fragmentLength - 24;
  if (length > 16384 || length > capacity) return -1;
  u8 nonce[12], aad[13];
  memcpy(nonce, iv, 4);
  memcpy(nonce + 4, fragment, 8);
  AdditionalData(sequence, type, version, length, aad);
  bool ok = AesGcmOpen(key, keyLength, nonce, 12, aad, 13, fragment + 8, length, fragment + 8 + length, out) == 1;
  WipeBytes(nonce, sizeof(nonce));
  return ok ? length : -1;
}

i32 BuildClientHello12(const u8 random[32], const char* serverName, i32 nameLength, u8* out, i32 capacity,
                       const u16* suites, i32 suiteCount) {
  if (!out || !random || nameLength < 0 || nameLength > 255 || (nameLength > 0 && !serverName)) return -1;
  if (!suites || suiteCount <= 0) {
    suites = kSuites12;
    suiteCount = 4;
  }
  if (suiteCount > 16) return -1;
  i32 suiteBytes = 2 * (suiteCount + 1);  // the signalling value rides with the suites
  if (capacity < 96 + nameLength + suiteBytes) return -1;
  u8* p = out + 4;
  *p++ = 3;
  *p++ = 3;
  memcpy(p, random, 32);
  p += 32;
  *p++ = 0;
  TlsPut16(p, static_cast<u32>(suiteBytes));
  p += 2;
  for (i32 i = 0; i < suiteCount; ++i, p += 2) TlsPut16(p, suites[i]);
  TlsPut16(p, kRenegotiationScsv);
  p += 2;
  *p++ = 1;
  *p++ = 0;
  u8* extensions = p;
  p += 2;
  if (nameLength > 0) {
    TlsPut16(p, 0);
    TlsPut16(p + 2, static_cast<u32>(nameLength + 5));
    TlsPut16(p + 4, static_cast<u32>(nameLength + 3));
    p[6] = 0;
    TlsPut16(p + 7, static_cast<u32>(nameLength));
    memcpy(p + 9, serverName, static_cast<size_t>(nameLength));
    p += 9 + nameLength;
  }
  static const u8 kFixed[] = {0x00, 0x0a, 0x00, 0x06, 0x00, 0x04, 0x00, 0x17, 0x00, 0x18,  // groups
                              0x00, 0x0b, 0x00, 0x02, 0x01, 0x00,                          // point formats
                              0x00, 0x0d, 0x00, 0x14, 0x00, 0x12, 0x04, 0x03, 0x04, 0x01, 0x05, 0x03,
                              0x05, 0x01, 0x08, 0x04, 0x08, 0x05, 0x06, 0x03, 0x06, 0x01, 0x08, 0x06};
  memcpy(p, kFixed, sizeof(kFixed));
  p += sizeof(kFixed);
  TlsPut16(extensions, static_cast<u32>(p - extensions - 2));
  i32 body = static_cast<i32>(p - out - 4);
  WriteHandshakeHeader(1, body, out);
  return body + 4;
}

i32 BuildClientKeyExchange12(const u8* point, i32 pointLength, u8* out, i32 capacity) {
  if (!point || !out || pointLength < 1 || pointLength > 255 || capacity < pointLength + 5) return -1;
  WriteHandshakeHeader(16, pointLength + 1, out);
  out[4] = static_cast<u8>(pointLength);
  memcpy(out + 5, point, static_cast<size_t>(pointLength));
  return pointLength + 5;
}

i32 BuildFinished12(const u8 verifyData[12], u8* out, i32 capacity) {
  if (!verifyData || !out || capacity < 16) return -1;
  WriteHandshakeHeader(20, 12, out);
  memcpy(out + 4, verifyData, 12);
  return 16;
}

bool Tls12SuiteInfo(u16 suite, i32* keyLength, bool* sha384, bool* ecdsa) {
  switch (suite) {
    case 0xC02B: *keyLength = 16; *sha384 = false; *ecdsa = true; return true;
    case 0xC02F: *keyLength = 16; *sha384 = false; *ecdsa = false; return true;
    case 0xC02C: *keyLength = 32; *sha384 = true; *ecdsa = true; return true;
    case 0xC030: *keyLength = 32; *sha384 = true; *ecdsa = false; return true;
    default: return false;
  }
}

bool ParseServerHello12(const u8* body, i32 length, u8 random[32], u16* suite) {
  if (!body || length < 38 || body[0] != 3 || body[1] != 3) return false;
  i32 sid = body[34];
  if (length < 38 + sid) return false;
  memcpy(random, body + 2, 32);
  *suite = static_cast<u16>(TlsGet16(body + 35 + sid));
  return body[37 + sid] == 0;
}

bool ParseCertificate12(const u8* body, i32 length, const u8** leaf, i32* leafLength) {
  if (!body || length < 6) return false;
  i32 list = static_cast<i32>(TlsGet24(body));
  if (length < list + 3 || list < 3) return false;
  i32 n = static_cast<i32>(TlsGet24(body + 3));
  if (n < 1 || 6 + n > length || n + 3 > list) return false;
  *leaf = body + 6;
  *leafLength = n;
  return true;
}

bool ParseServerKeyExchange12(const u8* body, i32 length, u16* curve, const u8** point, i32* pointLength,
                              u16* scheme, const u8** signature, i32* signatureLength, const u8** params,
                              i32* paramsLength) {
  if (!body || length < 4 || body[0] != 3) return false;
  *curve = static_cast<u16>(TlsGet16(body + 1));
  i32 n = body[3];
  if (4 + n + 4 > length || n + 4 > 256) return false;
  *point = body + 4;
  *pointLength = n;
  *params = body;
  *paramsLength = n + 4;
  *scheme = static_cast<u16>(TlsGet16(body + 4 + n));
  i32 s = static_cast<i32>(TlsGet16(body + 6 + n));
  if (s < 1 || s > 600 || 8 + n + s > length) return false;
  *signature = body + 8 + n;
  *signatureLength = s;
  return true;
}

bool ParseCertificateRequest12(const u8* body, i32 length, const u8** types, i32* typeCount, const u8** schemes,
                               i32* pairCount) {
  if (!body || length < 8) return false;
  i32 t = body[0];
  if (t < 1 || 1 + t + 2 > length) return false;
  *types = body + 1;
  *typeCount = t;
  i32 at = 1 + t;
  i32 s = static_cast<i32>(TlsGet16(body + at));
  if (s == 0 || (s & 1) || at + 2 + s + 2 > length) return false;
  *schemes = body + at + 2;
  *pairCount = s / 2;
  at += 2 + s;
  i32 authorities = static_cast<i32>(TlsGet16(body + at));
  at += 2;
  if (authorities != length - at) return false;
  while (at < length) {
    if (length - at < 2) return false;
    i32 n = static_cast<i32>(TlsGet16(body + at));
    if (n == 0 || at + 2 + n > length) return false;
    at += 2 + n;
  }
  return true;
}

bool VerifySkeSignature(u16 scheme, const u8* leaf, i32 leafLength, const u8* data, i32 dataLength,
                        const u8* signature, i32 signatureLength) {
  NCertKey key;
  if (!ParseCertKey(leaf, leafLength, &key)) return false;
  u8 hashByte = static_cast<u8>(scheme >> 8), algorithm = static_cast<u8>(scheme);
  if (hashByte == 8) return scheme <= 0x0806 && scheme >= 0x0804 && VerifyRsa(key, scheme, data, dataLength, signature, signatureLength);
  if (hashByte < 4 || hashByte > 6) return false;
  if (algorithm == 1) return VerifyRsa(key, scheme, data, dataLength, signature, signatureLength);
  if (algorithm != 3) return false;
  u8 digest[64];
  i32 digestLength = hashByte == 4 ? 32 : hashByte == 5 ? 48 : 64;
  if (hashByte == 4) Sha256Digest(data, dataLength, digest);
  else if (hashByte == 5) Sha384Bytes(data, dataLength, digest);
  else Sha512Bytes(data, dataLength, digest);
  return VerifyEcdsaForKey(key, digest, digestLength, signature, signatureLength);
}

namespace {

// The state of one TLS 1.2 handshake; lives in the call.
struct Handshake12 {
  NTlsConn* conn;
  u32 timeoutMs;
  TranscriptHasher transcript;
  NByteArray all;  // every handshake message so far, for a client CertificateVerify
  i32 allLength;
  u8 serverRandom[32];
  i32 keyLength;
  bool sha384;
  bool ecdsa;
  NByteArray certificate;  // body of the server Certificate
  const u8* leaf;
  i32 leafLength;
  u16 curve;
  u8 point[97];
  i32 pointLength;
  u16 skeScheme;
  u8 skeSignature[600];
  i32 skeSignatureLength;
  u8 params[256];
  i32 paramsLength;
  bool gotHello, gotCert, gotSke, gotRequest, gotDone;
  u16 clientScheme;
  u8 master[48];
};

bool Record(Handshake12* h, const u8* message, i32 length) {
  TranscriptUpdate(&h->transcript, message, length);
  if (!TlsGrowBuffer(&h->all, h->allLength, h->allLength + length)) return false;
  memcpy(BytesChars(&h->all) + h->allLength, message, static_cast<size_t>(length));
  h->allLength += length;
  return true;
}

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
  if (h->sha384) {
    TranscriptInit(&h->transcript, 48);
    TranscriptUpdate(&h->transcript, BytesData(&h->all), h->allLength);
  }
  h->gotHello = true;
  return Record(h, message, n + 4);
}

bool OnServerKeyExchange(Handshake12* h, const u8* body, i32 n) {
  const u8 *point, *signature, *params;
  i32 pointLength, signatureLength, paramsLength;
  if (!ParseServerKeyExchange12(body, n, &h->curve, &point, &pointLength, &h->skeScheme, &signature,
                                &signatureLength, &params, &paramsLength))
    return false;
  i32 want = h->curve == 23 ? 65 : h->curve == 24 ? 97 : 0;
  if (want == 0 || pointLength != want || point[0] != 4) return false;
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
  for (i32 i = 0; i < typeCount; ++i) typeOk = typeOk || types[i] == (rsa ? 1 : 64);
  if (!typeOk) return true;
  h->clientScheme = PickSignatureScheme(&conn->clientIdentity, schemes, pairCount);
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
  if (!h->gotHello) return type == 2 && OnServerHello(h, body, n, message);
  bool ok = false;
  switch (type) {
    case 11:
      ok = !h->gotCert && !h->gotSke && !h->gotRequest;
      if (ok) {
        h->certificate = BytesFromData(body, static_cast<u32>(n));
        ok = static_cast<i32>(BytesSize(&h->certificate)) == n &&
             ParseCertificate12(BytesData(&h->certificate), n, &h->leaf, &h->leafLength);
        h->gotCert = true;
      }
      break;
    case 12:
      ok = h->gotCert && !h->gotSke && !h->gotRequest && OnServerKeyExchange(h, body, n);
      h->gotSke = true;
      break;
    case 13:
      ok = h->gotSke && !h->gotRequest && OnCertificateRequest(h, body, n);
      h->gotRequest = true;
      break;
    case 14:
      ok = h->gotSke && n == 0;
      h->gotDone = true;
      break;
    default:
      return false;
  }
  return ok && Record(h, message, n + 4);
}

bool ReceiveFlight(Handshake12* h) {
  NTlsConn* conn = h->conn;
  NByteArray buffer;
  BytesInit(&buffer);
  i32 held = 0, at = 0;
  bool ok = true;
  while (ok && !h->gotDone) {
    while (ok && !h->gotDone && held - at >= 4) {
      i32 n = static_cast<i32>(TlsGet24(BytesData(&buffer) + at + 1));
      if (at + 4 + n > kMaxMessageEnd) ok = false;
      else if (held - at - 4 < n) break;
      else {
        ok = OnMessage(h, BytesData(&buffer) + at, n);
        at += 4 + n;
      }
    }
    if (!ok || h->gotDone) break;
    u8 type;
    i32 length;
    if (held > kMaxFlight || TlsReadRecord(conn, h->timeoutMs, kMaxRecord, &type, &length) != 1) {
      ok = false;
      break;
    }
    const u8* body = BytesData(&conn->recvBuffer) + 5;
    if (type == 22) {
      ok = TlsGrowBuffer(&buffer, held, held + length + kMaxRecord);
      if (ok) memcpy(BytesChars(&buffer) + held, body, static_cast<size_t>(length));
      held += length;
    } else {
      ok = type == 21 && length == 2 && body[0] == 1 && body[1] != 0;
    }
    TlsConsumeReceived(conn, 5 + length);
  }
  BytesRelease(&buffer);
  return ok && h->gotDone;
}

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

bool VerifyServer12(Handshake12* h, const char* serverName) {
  NTlsConn* conn = h->conn;
  if (h->pointLength != 2 * (h->curve == 23 ? 32 : 48) + 1 || !h->leaf) return false;
  if (!TlsCheckPins(conn, h->leaf, h->leafLength)) {
    conn->error = kTlsErrPin;
    return false;
  }
  u8 signed_[64 + 256];
  memcpy(signed_, conn->clientRandom, 32);
  memcpy(signed_ + 32, h->serverRandom, 32);
  memcpy(signed_ + 64, h->params, static_cast<size_t>(h->paramsLength));
  if (h->ecdsa != ((h->skeScheme & 0xFF) == 3) ||
      !VerifySkeSignature(h->skeScheme, h->leaf, h->leafLength, signed_, 64 + h->paramsLength, h->skeSignature,
                          h->skeSignatureLength))
    return false;
  if (conn->insecure) return true;
  if (!serverName || !serverName[0]) return false;
  const NTlsChainChecks* checks = TlsChainChecks();
  char time[15] = {};
  UtcTimeString(time);
  conn->error = kTlsErrCertificate;
  if (!VerifyHostname(h->leaf, h->leafLength, serverName, static_cast<i32>(strlen(serverName))) ||
      !checks->checkValidity || !checks->checkValidity(h->leaf, h->leafLength, time))
    return false;
  if (conn->pinnedKeyCount > 0) {
    u8 key[32];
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
    if (!ChainList(&h->certificate, chain, lengths, &count) || !checks->verifyEd25519Chain) return false;
    bool ok = false;
    for (i32 i = 0; i < conn->trustKeyCount && !ok; ++i)
      ok = checks->verifyEd25519Chain(chain, lengths, count, BytesData(&conn->trustKeys) + 32 * i, serverName, time);
    if (!ok) return false;
  }
  bool nothing = conn->trustKeyCount == 0 && conn->pinnedKeyCount == 0 && StringLength(&conn->pins) == 0;
  if (conn->anchors.count > 0) {
    if (!ChainList(&h->certificate, chain, lengths, &count) || !checks->verifyWithTrustStore ||
        !checks->verifyWithTrustStore(&conn->anchors, chain, lengths, count, serverName, time))
      return false;
  } else if (nothing && conn->useSystemStore) {
    if (!ChainList(&h->certificate, chain, lengths, &count)) return false;
    i32 r = checks->verifyServerCertChain ? checks->verifyServerCertChain(chain, lengths, count, serverName) : -1;
    if (r == 0) return false;
    if (r < 0) {
      NTrustStore* store = TrustStoreGet();
      if (!store || store->count == 0 || !checks->verifyWithTrustStore ||
          !checks->verifyWithTrustStore(store, chain, lengths, count, serverName, time))
        return false;
    }
  } else if (nothing) {
    return false;
  }
  conn->error = 0;
  return true;
}

bool KeyExchange(Handshake12* h, u8* publicPoint, i32* publicLength) {
  bool p256 = h->curve == 23;
  i32 c = p256 ? 32 : 48;
  u8 priv[48], pub[96], shared[48];
  bool ok = false;
  for (i32 i = 0; i < 8 && !ok; ++i) {
    if (!RandomBytes(priv, c)) break;
    ok = p256 ? P256PublicKey(priv, pub) : P384PublicKey(priv, pub);
  }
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

bool SendClientFlight(Handshake12* h, const u8* point, i32 pointLength) {
  NTlsConn* conn = h->conn;
  if (h->gotRequest) {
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
  if (h->gotRequest && h->clientScheme != 0) {
    u8 signature[512];
    i32 signatureLength = 0;
    bool ok;
    const NTlsClientIdentity* id = &conn->clientIdentity;
    if ((h->clientScheme & 0xFF) == 1) {
      NRsaKey key = {};
      ok = TlsRsaModulusStrong(id->rsaModulus, id->rsaModulusLength) &&
           id->rsaModulusLength <= static_cast<i32>(sizeof(signature)) &&
           BigNumSetBytes(&key.n, id->rsaModulus, id->rsaModulusLength) &&
           BigNumSetBytes(&key.exponent, id->rsaPrivateExponent, id->rsaPrivateExponentLength);
      const u8* data = BytesData(&h->all);
      if (ok && h->clientScheme == 0x0401) ok = RsaPkcs1SignSha256(&key, data, h->allLength, signature);
      else if (ok && h->clientScheme == 0x0501) ok = RsaPkcs1SignSha384(&key, data, h->allLength, signature);
      else if (ok) ok = RsaPkcs1SignSha512(&key, data, h->allLength, signature);
      signatureLength = id->rsaModulusLength;
      BigNumFree(&key.n);
      BigNumFree(&key.exponent);
    } else {
      ok = ClientIdentitySign(id, h->clientScheme, BytesData(&h->all), h->allLength, signature, sizeof(signature),
                              &signatureLength);
    }
    u8 verify[4 + 4 + 512];
    i32 v = ok ? BuildCertificateVerifyBody(h->clientScheme, signature, signatureLength, verify + 4, 516) : -1;
    WipeBytes(signature, sizeof(signature));
    if (v < 0) return false;
    WriteHandshakeHeader(15, v, verify);
    if (!Record(h, verify, v + 4) || !SendPlain(h, verify, v + 4)) return false;
  }
  static const u8 kChangeCipherSpec[6] = {20, 3, 3, 0, 1, 1};
  if (TcpWriteAll(conn->stream, kChangeCipherSpec, 6) != 6) return false;
  TranscriptHasher copy = h->transcript;
  u8 hash[48], verifyData[12], finished[16], sealed[16 + 24 + 5];
  TranscriptHashFinish(&copy, hash);
  Tls12FinishedVerifyData(h->sha384, h->master, "client finished", hash, h->sha384 ? 48 : 32, verifyData);
  BuildFinished12(verifyData, finished, sizeof(finished));
  i32 s = Tls12SealRecord(conn->tls12WriteKey, h->keyLength, conn->tls12WriteIv, 0, 22, 0x0303, finished, 16,
                          sealed + 5);
  bool ok = s > 0;
  if (ok) {
    sealed[0] = 22;
    sealed[1] = sealed[2] = 3;
    TlsPut16(sealed + 3, static_cast<u32>(s));
    ok = TcpWriteAll(conn->stream, sealed, s + 5) == s + 5;
  }
  if (ok) TranscriptUpdate(&h->transcript, finished, 16);
  WipeBytes(verifyData, sizeof(verifyData));
  return ok;
}

bool ReceiveServerFinished(Handshake12* h) {
  NTlsConn* conn = h->conn;
  bool protectedState = false;
  u64 seq = 0;
  for (i32 warnings = 0;;) {
    u8 type;
    i32 length;
    if (TlsReadRecord(conn, h->timeoutMs, kMaxRecord, &type, &length) != 1 || length > 2048) return false;
    const u8* body = BytesData(&conn->recvBuffer) + 5;
    u8 plain[64];
    bool warning = false;
    if (!protectedState) {
      if (type == 20 && length == 1 && body[0] == 1) protectedState = true;
      else if (type == 21 && length == 2 && body[0] == 1 && body[1] != 0) warning = true;
      else return false;
    } else if (type == 21 && length <= 88) {
      i32 n = Tls12OpenRecord(conn->tls12ReadKey, h->keyLength, conn->tls12ReadIv, seq, 21, 0x0303, body, length,
                              plain, 64);
      if (n != 2 || plain[0] != 1 || plain[1] == 0) return false;
      ++seq;
      warning = true;
    } else if (type == 22 && length == 40) {
      i32 n = Tls12OpenRecord(conn->tls12ReadKey, h->keyLength, conn->tls12ReadIv, seq, 22, 0x0303, body, length,
                              plain, 64);
      TlsConsumeReceived(conn, 5 + length);
      if (n != 16 || plain[0] != 20 || TlsGet24(plain + 1) != 12) return false;
      TranscriptHasher copy = h->transcript;
      u8 hash[48], expected[12];
      TranscriptHashFinish(&copy, hash);
      Tls12FinishedVerifyData(h->sha384, h->master, "server finished", hash, h->sha384 ? 48 : 32, expected);
      bool ok = CtMemEqual(expected, plain + 4, 12) != 0;
      WipeBytes(expected, sizeof(expected));
      if (ok) conn->tls12ReadSeq = seq + 1;
      return ok;
    } else {
      return false;
    }
    TlsConsumeReceived(conn, 5 + length);
    if (warning && ++warnings > 4) return false;
  }
}

}  // namespace

bool TlsHandshake12(NTlsConn* conn, const char* serverName, u32 timeoutMs) {
  if (!conn || !conn->stream || !RandomBytes(conn->clientRandom, 32)) return false;
  Handshake12* h = static_cast<Handshake12*>(MemAlloc(sizeof(Handshake12)));
  if (!h) return false;
  memset(h, 0, sizeof(*h));
  h->conn = conn;
  h->timeoutMs = timeoutMs;
  BytesInit(&h->all);
  BytesInit(&h->certificate);
  TranscriptInit(&h->transcript, 32);
  const char* name = TlsIsAddressLiteral(serverName) ? nullptr : serverName;
  i32 nameLength = name ? static_cast<i32>(strlen(name)) : 0;
  u8 hello[600];
  i32 n = nameLength <= 255 ? BuildClientHello12(conn->clientRandom, name, nameLength, hello, sizeof(hello), nullptr, 0)
                            : -1;
  bool ok = n > 0 && Record(h, hello, n) && TlsWritePlainRecord(conn, 22, hello, static_cast<u32>(n));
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
  if (ok) conn->tls12WriteSeq = 1;
  WipeBytes(h->master, sizeof(h->master));
  BytesSecureClear(&h->all);
  BytesRelease(&h->all);
  BytesRelease(&h->certificate);
  WipeBytes(h, sizeof(*h));
  MemFree(h);
  return ok;
}
