// Every certificate reader on arbitrary bytes: each either fails or answers with pointers and lengths
// that lie inside the input, and key copies of their fixed sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tls/NCertExtensions.h"
#include "tls/NCertParse.h"
#include "tls/NChainVerify.h"
#include "tls/NHostMatch.h"
#include "tls/NNameConstraints.h"
#include "tls/NTrustKey.h"

namespace {

// Hands the same bytes to each reader, whether it expects a whole certificate, a key or a single
// DER value, since wrong input must be refused as well. These two pointers mark the input's bounds
// for Inside, so they are set before the first reader runs. Output pointers and lengths are
// examined only after a reader reports success.
const u8* g_begin;
const u8* g_end;

void Inside(const u8* p, i32 n) {
  // The length is compared with the bytes left after p instead of being added to p, which could
  // run past the end. An empty range exactly at the end is accepted.
  if (n < 0 || p < g_begin || p > g_end || n > g_end - p) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  i32 n = static_cast<i32>(size);
  g_begin = data;
  g_end = data + size;
  const u8* p;
  const u8* q;
  i32 len, len2;
  u8 tag;
  NDerElement e;
  if (DerReadHeader(data, n, &e)) Inside(e.start, DerTotal(&e));
  for (i32 i = 0; i < 10; ++i)
    if (DerGetField(data, n, i, &p, &len, &tag)) Inside(p, len);
  if (CertGetIssuer(data, n, &p, &len)) Inside(p, len);
  if (CertGetTbs(data, n, &p, &len)) Inside(p, len);
  if (CertGetSpki(data, n, &p, &len)) Inside(p, len);
  if (CertGetSignature(data, n, &p, &len, &q, &len2)) {
    Inside(p, len);
    Inside(q, len2);
  }
  if (CertFindSubjectAltName(data, n, &p, &len)) Inside(p, len);
  NCertKey key;
  memset(&key, 0, sizeof key);
  if (ParseCertKey(data, n, &key)) {
    // The length limits apply to RSA keys only; other key types skip them.
    if (key.keyType == CertKeyRsa &&
        (key.rsaModulusLength < 1 || key.rsaModulusLength > 600 || key.rsaExponentLength < 1 ||
         key.rsaExponentLength > 8))
      abort();
  }
  u8 out[600], exp[16];
  SpkiGetP256Key(data, n, out);
  // The capacities 512 and 16 are passed with the buffers, so a longer number must not be written.
  SpkiGetRsaKey(data, n, out, 512, &len, exp, 16, &len2);
  ExtractEd25519Key(data, n, out);
  u8 number[64];
  i32 total = DerReadUnsignedInt(data, n, number, sizeof number, &len);
  // A negative total means refusal. Otherwise the total must fit the input and the number must
  // have 1 to 64 bytes, the size of its buffer.
  if (total >= 0 && (total > n || len < 1 || len > 64)) abort();
  if (CertGetSerial(data, n, &p, &len)) Inside(p, len);
  if (CertGetSubject(data, n, &p, &len)) Inside(p, len);
  if (CertGetPublicKeyBits(data, n, &p, &len)) Inside(p, len);
  static const u8 kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
  CertHasExtKeyUsage(data, n, kServerAuth, sizeof kServerAuth);
  CertKeyUsageAllows(data, n, 0x80, true);
  CertHasUnknownCriticalExt(data, n);
  u8 before[24], after[24], time14[14];
  bool generalized;
  if (CertGetValidity(data, n, before, 24, &len, after, 24, &len2, &generalized, nullptr)) {
    // Both lengths must fit their 24-byte buffers before the first is passed on for normalising.
    if (len < 0 || len > 24 || len2 < 0 || len2 > 24) abort();
    NormalizeCertTime(before, len, generalized, time14);
  }
  CheckCertValidity(data, n, reinterpret_cast<const u8*>("20300101000000"));
  // The input's lowest bit picks the time form so that both get tried; n is tested first because
  // empty input has no data[0].
  NormalizeCertTime(data, n, n > 0 && (data[0] & 1), time14);
  CheckLeafUsage(data, n, 2);
  CheckCaConstraints(data, n, 0, 1);
  static const u8 kSan[] = {0x55, 0x1D, 0x11};
  // Only a result of exactly 1 means that p and len were filled in.
  if (CertFindExtension(data, n, kSan, 3, &p, &len) == 1) Inside(p, len);
  // The budget is passed by address, so it starts afresh for each input.
  i32 budget = kNameConstraintBudget;
  NameConstraintsAllow(data, n, data, n, &budget);
  VerifyHostname(data, n, "www.example.test", 16);
  VerifyHostname(data, n, "192.0.2.1", 9);
  return 0;
}
