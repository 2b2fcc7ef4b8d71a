// The TLS 1.2 handshake messages the client builds and reads, and the ServerKeyExchange signature check.
#include "NTls12.h"

#include <string.h>

#include "NClasses/NSha256.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"
#include "tls/NCertParse.h"
#include "tls/NSigVerify.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsRecord.h"

namespace {

// Offered in this order when the caller gives no list. Tls12SuiteInfo accepts exactly these four,
// so a suite added here needs an entry there too.
const u16 kSuites12[] = {0xC02B, 0xC02F, 0xC02C, 0xC030};
// Sent after the suites so that a server refuses a renegotiation spliced onto this connection.
constexpr u16 kRenegotiationScsv = 0x00FF;

// Checks an RSA signature over data, which is passed on unhashed. A key of another type, or with a
// modulus that TlsRsaModulusStrong turns down, fails before any arithmetic.
bool VerifyRsa(const NCertKey& key, u16 scheme, const u8* data, i32 dataLength, const u8* sig, i32 sigLength) {
  if (key.keyType != CertKeyRsa || !TlsRsaModulusStrong(key.rsaModulus, key.rsaModulusLength)) return false;
  // Zeroed so that both numbers can be freed at the end even when setting one of them failed.
  NRsaKey rsa = {};
  bool ok = BigNumSetBytes(&rsa.n, key.rsaModulus, key.rsaModulusLength) &&
            BigNumSetBytes(&rsa.exponent, key.rsaExponent, key.rsaExponentLength);
  if (ok) {
    switch (scheme) {
      // For PSS the last argument is the salt length, equal to the digest length: 32, 48 or 64.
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

}  // namespace

// Writes a complete ClientHello and returns its size, or -1 on bad arguments or too little room.
// With the default suites and an 11-byte name it comes to 115 bytes, 111 of them body.
i32 BuildClientHello12(const u8 random[32], const char* serverName, i32 nameLength, u8* out, i32 capacity,
                       const u16* suites, i32 suiteCount) {
  if (!out || !random || nameLength < 0 || nameLength > 255 || (nameLength > 0 && !serverName)) return -1;
  if (!suites || suiteCount <= 0) {
    suites = kSuites12;
    suiteCount = 4;
  }
  if (suiteCount > 16) return -1;
  i32 suiteBytes = 2 * (suiteCount + 1);  // the signalling value rides with the suites
  // Besides suites and name, the message needs 45 bytes up to the extensions, 9 around the name
  // and 40 for kFixed: 94 in all, which 96 covers. An extension added below must raise this
  // number.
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
  // The length is not known yet; two bytes are kept for it and filled in once the extensions are
  // written.
  u8* extensions = p;
  p += 2;
  if (nameLength > 0) {
    // The server name extension nests three lengths. For an 11-byte name they are 16, 14 and 11,
    // and the whole block takes 20 bytes.
    TlsPut16(p, 0);
    TlsPut16(p + 2, static_cast<u32>(nameLength + 5));
    TlsPut16(p + 4, static_cast<u32>(nameLength + 3));
    p[6] = 0;
    TlsPut16(p + 7, static_cast<u32>(nameLength));
    memcpy(p + 9, serverName, static_cast<size_t>(nameLength));
    p += 9 + nameLength;
  }
  // The groups 23 and 24 are the two curves OnServerKeyExchange takes, and the nine signature
  // schemes are those VerifySkeSignature can check. Keep them in step, or a server may pick
  // something the client then refuses.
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

// The point follows a one-byte length, hence the limit of 255. A 65-byte point gives a body of 66
// and a message of 70 bytes.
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

// The outputs stay untouched for an unknown suite. ecdsa tells which kind of signature must cover
// the key exchange.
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
  // The session id shifts what follows: with 32 bytes the suite lies at 67, the compression byte
  // at 69, and the body needs 70 bytes. Compression must be 0.
  i32 sid = body[34];
  if (length < 38 + sid) return false;
  memcpy(random, body + 2, 32);
  *suite = static_cast<u16>(TlsGet16(body + 35 + sid));
  return body[37 + sid] == 0;
}

// Finds the first certificate of the list, which is the server's own; leaf points into body.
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

// The outputs point into body. With a 65-byte point, params is the first 69 bytes, the scheme lies
// at 69, the signature length at 71 and the signature at 73.
bool ParseServerKeyExchange12(const u8* body, i32 length, u16* curve, const u8** point, i32* pointLength,
                              u16* scheme, const u8** signature, i32* signatureLength, const u8** params,
                              i32* paramsLength) {
  if (!body || length < 4 || body[0] != 3) return false;
  *curve = static_cast<u16>(TlsGet16(body + 1));
  i32 n = body[3];
  // The limit of 256 here and of 600 for the signature match the arrays in Handshake12, which are
  // filled without a further check.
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

// Reads certificate types, signature schemes and authority names, which together must fill the
// body exactly. 8 bytes is the least: one type, one scheme and an empty list of names.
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
  // The names are not kept; the walk only makes sure that none is empty or runs past the end.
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
  // The high byte names the hash and the low byte the algorithm: 0x0503 is SHA-384 with ECDSA. The
  // PSS schemes break this pattern and share the high byte 8, so they are handled first.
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
  return VerifyEcdsaDigest(&key, digest, digestLength, signature, signatureLength);
}
