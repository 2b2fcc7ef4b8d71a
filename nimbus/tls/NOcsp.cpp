/*
 * Checks a stapled OCSP response in one pass over the caller's buffers, copying none of the parsed
 * fields: the structures hold pointers into the response and the certificates, so those must stay
 * alive and unchanged during the call. Parsing comes first, with a cursor that steps from element
 * to element. Then the entry for the certificate is found, its time window tested, and only at the
 * end are the issuer and the response signature verified. Until that last step everything read is
 * unauthenticated, which is why the status reaches the caller after all checks and each failure
 * ends the run with one detail code.
 */
#include "NOcsp.h"

#include <string.h>

#include "NCertExtensions.h"
#include "NCertParse.h"
#include "NChainVerify.h"
#include "NClasses/NClock.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NSigVerify.h"
#include "crypto/NRsa.h"

namespace {

// Both OIDs are content bytes only, without tag and length, because they are compared with an
// element's contents.
const u8 kIdPkixOcspBasic[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01};
const u8 kIdKpOcspSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};

// Responders encode lengths loosely: long forms of one to three bytes, leading zeros and small values in
// long form are all read. High tag numbers and indefinite lengths are not.
bool OcspReadHeader(const u8* p, i64 available, NDerElement* out) {
  // Two bytes are the least a header can take, one tag and one length byte, so both reads below
  // stay inside the buffer.
  if (!p || available < 2) return false;
  u8 tag = p[0];
  if ((tag & 0x1F) == 0x1F) return false;
  u8 first = p[1];
  i64 length;
  i32 header;
  if (first < 0x80) {
    length = first;
    header = 2;
  } else {
    i32 n = first & 0x7F;
    // n == 0 is the indefinite form. Three length bytes give at most 16777215, so the later cast
    // to i32 cannot overflow. The length bytes themselves must be available before they are read.
    if (n == 0 || n > 3 || available < 2 + n) return false;
    length = 0;
    // Big-endian: 30 82 01 0A has n = 2, giving length 1 << 8 | 0x0A = 266 and header 4, so 270
    // bytes must be available.
    for (i32 i = 0; i < n; ++i) length = length << 8 | p[2 + i];
    header = 2 + n;
  }
  // This keeps the whole element inside the available bytes. The cursors rely on it, since they
  // take their end from contentLength without another check.
  if (length > available - header) return false;
  out->start = p;
  out->tag = tag;
  out->headerLength = header;
  out->contentLength = static_cast<i32>(length);
  return true;
}

// A cursor over the contents of one element.
struct NOcspCursor {
  const u8* p;
  const u8* end;
};

NOcspCursor Inside(const NDerElement* e) { return {DerContent(e), DerContent(e) + e->contentLength}; }
bool AtEnd(const NOcspCursor* c) { return c->p >= c->end; }
// 0 stands for the end, and no caller looks for tag 0, so an optional element can be tested
// without checking for the end first.
u8 PeekTag(const NOcspCursor* c) { return AtEnd(c) ? 0 : c->p[0]; }

// The next element; with wantTag >= 0 it must have that tag.
bool Next(NOcspCursor* c, i32 wantTag, NDerElement* out) {
  // The cursor moves only on success. On a wrong tag, out has already been overwritten, so its
  // contents mean nothing after a false.
  if (AtEnd(c) || !OcspReadHeader(c->p, c->end - c->p, out)) return false;
  if (wantTag >= 0 && out->tag != wantTag) return false;
  c->p += DerTotal(out);
  return true;
}

// An extensions list ([1] holding one SEQUENCE): every Extension well formed and none critical.
bool ExtensionsAcceptable(const NDerElement* wrapper) {
  NOcspCursor w = Inside(wrapper);
  NDerElement list, ext, id, flag, value;
  // The wrapper must hold exactly one list, with nothing behind it.
  if (!Next(&w, 0x30, &list) || !AtEnd(&w)) return false;
  NOcspCursor l = Inside(&list);
  while (!AtEnd(&l)) {
    if (!Next(&l, 0x30, &ext)) return false;
    NOcspCursor e = Inside(&ext);
    if (!Next(&e, 0x06, &id) || id.contentLength < 1) return false;
    // The critical flag is optional and defaults to false. An explicit false is let through, while
    // any nonzero value refuses the whole response, since no extension is interpreted here.
    if (PeekTag(&e) == 0x01) {
      if (!Next(&e, 0x01, &flag) || flag.contentLength != 1 || DerContent(&flag)[0] != 0) return false;
    }
    if (!Next(&e, 0x04, &value) || !AtEnd(&e)) return false;
  }
  return true;
}

// The parsed response, filled by ReadResponse and meaningful only when that returns OcspDetailOk.
// All pointers refer to the response buffer.
struct NOcspResponse {
  NDerElement tbs;  // tbsResponseData, the signed bytes
  const u8* sigOid;
  i32 sigOidLen;
  const u8* sig;
  i32 sigLen;
  NOcspCursor certs;  // the certificates list; empty when absent or unusable
  u8 responderTag;
  NDerElement responder;
  NOcspCursor responses;
};

// Walks down to the responses list; the detail on failure.
i32 ReadResponse(const u8* resp, i32 respLen, NOcspResponse* r) {
  NDerElement outer, status, bytesWrapper, bytes, type, octets, basic, alg, oid, bits, certsWrapper, certsList, e;
  if (!OcspReadHeader(resp, respLen, &outer) || outer.tag != 0x30 || outer.contentLength < 1)
    return OcspDetailMalformed;
  NOcspCursor c = Inside(&outer);
  if (!Next(&c, 0x0A, &status) || status.contentLength < 1) return OcspDetailMalformed;
  // An error response may carry nothing after its status, so this is decided before responseBytes
  // is asked for. Otherwise it would be reported as malformed.
  if (DerContent(&status)[0] != 0) return OcspDetailNotSuccessful;
  if (!Next(&c, 0xA0, &bytesWrapper)) return OcspDetailMalformed;
  NOcspCursor w = Inside(&bytesWrapper);
  if (!Next(&w, 0x30, &bytes)) return OcspDetailMalformed;
  NOcspCursor b = Inside(&bytes);
  if (!Next(&b, 0x06, &type) || type.contentLength != 9 || memcmp(DerContent(&type), kIdPkixOcspBasic, 9) != 0)
    return OcspDetailMalformed;
  if (!Next(&b, 0x04, &octets)) return OcspDetailMalformed;
  NOcspCursor o = Inside(&octets);
  if (!Next(&o, 0x30, &basic) || basic.contentLength < 1) return OcspDetailMalformed;
  NOcspCursor s = Inside(&basic);
  if (!Next(&s, 0x30, &r->tbs) || !Next(&s, 0x30, &alg)) return OcspDetailMalformed;
  NOcspCursor a = Inside(&alg);
  if (!Next(&a, 0x06, &oid)) return OcspDetailMalformed;
  // The first content byte of a BIT STRING counts its unused bits. A signature is whole bytes, so
  // it must be 0, and it is skipped below when sig and sigLen are set.
  if (!Next(&s, 0x03, &bits) || bits.contentLength < 2 || DerContent(&bits)[0] != 0) return OcspDetailMalformed;
  r->sigOid = DerContent(&oid);
  r->sigOidLen = oid.contentLength;
  r->sig = DerContent(&bits) + 1;
  r->sigLen = bits.contentLength - 1;
  r->certs = {nullptr, nullptr};
  // Trouble in the certificates leaves the list empty instead of failing, because a response
  // signed by the issuer itself does not need them.
  if (PeekTag(&s) == 0xA0 && Next(&s, 0xA0, &certsWrapper)) {
    NOcspCursor cw = Inside(&certsWrapper);
    if (Next(&cw, 0x30, &certsList)) r->certs = Inside(&certsList);
  }

  NOcspCursor d = Inside(&r->tbs);
  // The optional version is stepped over. Once its tag is seen, a failure to read it is an error
  // and not an absence.
  if (PeekTag(&d) == 0xA0 && !Next(&d, 0xA0, &e)) return OcspDetailMalformed;
  r->responderTag = PeekTag(&d);
  // The tag is kept beside the element because it tells OcspResponderMatches whether the contents
  // are a name or a key hash.
  if ((r->responderTag != 0xA1 && r->responderTag != 0xA2) || !Next(&d, -1, &r->responder)) return OcspDetailMalformed;
  NDerElement producedAt, responses, extensions;
  if (!Next(&d, 0x18, &producedAt) || !Next(&d, 0x30, &responses)) return OcspDetailMalformed;
  if (!AtEnd(&d)) {
    if (!Next(&d, 0xA1, &extensions) || !AtEnd(&d) || !ExtensionsAcceptable(&extensions)) return OcspDetailMalformed;
  }
  r->responses = Inside(&responses);
  return OcspDetailOk;
}

// One entry of the responses list. nextUpdate is set only when hasNextUpdate is true, so test the
// flag before reading it.
struct NSingleResponse {
  const u8* hashOid;
  i32 hashOidLen;
  NDerElement nameHash, keyHash, serial;
  i32 status;  // certStatus tag number
  NDerElement thisUpdate;
  bool hasNextUpdate;
  NDerElement nextUpdate;
};

// Reads the entry at the cursor and moves the list past it, so repeated calls walk the list. On
// false, out may be partly filled and must not be used.
bool ReadSingleResponse(NOcspCursor* list, NSingleResponse* out) {
  NDerElement single, certId, alg, oid, status, wrapper, extensions;
  if (!Next(list, 0x30, &single)) return false;
  NOcspCursor c = Inside(&single);
  if (!Next(&c, 0x30, &certId) || certId.contentLength < 2) return false;
  NOcspCursor id = Inside(&certId);
  if (!Next(&id, 0x30, &alg) || alg.contentLength < 2) return false;
  NOcspCursor a = Inside(&alg);
  if (!Next(&a, 0x06, &oid)) return false;
  if (!Next(&id, 0x04, &out->nameHash) || !Next(&id, 0x04, &out->keyHash) || !Next(&id, 0x02, &out->serial))
    return false;
  out->hashOid = DerContent(&oid);
  out->hashOidLen = oid.contentLength;
  // certStatus is a choice told apart by its context-specific tag: 0x80 gives status 0, 0xA1 gives
  // 1 and 0x82 gives 2. Larger numbers pass here and are refused in Verify, but only for the
  // matching entry. The contents, such as the revocation time, are not read.
  if (!Next(&c, -1, &status) || (status.tag & 0xC0) != 0x80) return false;
  out->status = status.tag & 0x1F;
  if (!Next(&c, 0x18, &out->thisUpdate)) return false;
  out->hasNextUpdate = PeekTag(&c) == 0xA0;
  if (out->hasNextUpdate) {
    if (!Next(&c, 0xA0, &wrapper)) return false;
    NOcspCursor w = Inside(&wrapper);
    if (!Next(&w, 0x18, &out->nextUpdate) || !AtEnd(&w)) return false;
  }
  if (!AtEnd(&c)) {
    if (!Next(&c, 0xA1, &extensions) || !AtEnd(&c) || !ExtensionsAcceptable(&extensions)) return false;
  }
  return true;
}

// Integer contents without their leading zero bytes, at least one byte kept.
void StripZeros(const u8** p, i32* n) {
  // 00 00 8F becomes 8F, while a lone 00 stays, so zero still has one byte to compare.
  while (*n > 1 && (*p)[0] == 0) {
    ++*p;
    --*n;
  }
}

bool SameBytes(const u8* a, i32 aLen, const u8* b, i32 bLen) {
  // Lengths are compared first, so memcmp never runs past the shorter of the two.
  return aLen == bLen && memcmp(a, b, static_cast<size_t>(aLen)) == 0;
}

// What an entry must match: the serial and issuer name come from the certificate, the key bits
// from the issuer.
struct NOcspSubject {
  const u8* serial;
  i32 serialLen;
  const u8* issuerName;
  i32 issuerNameLen;
  const u8* issuerKeyBits;
  i32 issuerKeyBitsLen;
};

// All three parts of the CertID must agree, since a serial number is unique only within one
// issuer. The serial goes first because it needs no hashing.
bool Matches(const NSingleResponse* s, const NOcspSubject* who) {
  const u8* serial = DerContent(&s->serial);
  i32 serialLen = s->serial.contentLength;
  const u8* mine = who->serial;
  i32 mineLen = who->serialLen;
  if (serialLen < 1 || mineLen < 1) return false;
  StripZeros(&serial, &serialLen);
  StripZeros(&mine, &mineLen);
  if (!SameBytes(serial, serialLen, mine, mineLen)) return false;
  u8 digest[64];
  // The response chooses the hash, so name and key are hashed here with its algorithm. The buffer
  // fits SHA-512, the longest, and 0 means an unsupported hash and therefore no match.
  i32 n = OcspCertIdHash(s->hashOid, s->hashOidLen, who->issuerName, who->issuerNameLen, digest);
  if (n == 0 || !SameBytes(digest, n, DerContent(&s->nameHash), s->nameHash.contentLength)) return false;
  n = OcspCertIdHash(s->hashOid, s->hashOidLen, who->issuerKeyBits, who->issuerKeyBitsLen, digest);
  return n != 0 && SameBytes(digest, n, DerContent(&s->keyHash), s->keyHash.contentLength);
}

// Seconds since 1970 of 14 digits YYYYMMDDHHMMSS.
i64 TimeToUnix(const u8* t) {
  auto num = [t](i32 at, i32 digits) {
    i32 v = 0;
    for (i32 i = 0; i < digits; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  NCivilTime c = {num(0, 4), num(4, 2), num(6, 2), num(8, 2), 0, 0};
  c.minute = num(10, 2);
  c.second = num(12, 2);
  return CivilToUnix(&c);
}

// The detail for the SingleResponse's time window at now14.
i32 CheckWindow(const NSingleResponse* s, const u8* now14) {
  u8 thisUpdate[14], nextUpdate[14];
  if (!NormalizeCertTime(DerContent(&s->thisUpdate), s->thisUpdate.contentLength, true, thisUpdate))
    return OcspDetailMalformed;
  if (s->hasNextUpdate &&
      !NormalizeCertTime(DerContent(&s->nextUpdate), s->nextUpdate.contentLength, true, nextUpdate))
    return OcspDetailMalformed;
  // Both times are fixed-width digits from year down to second, so byte order is time order. Both
  // ends of the window are included: now equal to thisUpdate or nextUpdate still passes.
  if (memcmp(thisUpdate, now14, 14) > 0) return OcspDetailNotCurrent;
  if (s->hasNextUpdate) return memcmp(now14, nextUpdate, 14) > 0 ? OcspDetailNotCurrent : OcspDetailOk;
  // Without nextUpdate a response would never expire, and an old "good" could hide a later revocation.
  return TimeToUnix(now14) - TimeToUnix(thisUpdate) > kOcspMaxAgeWithoutNextUpdate ? OcspDetailNotCurrent
                                                                                    : OcspDetailOk;
}

// The issuer handed over must really be the certificate's issuer: it names it and its key signed it.
// Otherwise anyone could send a made-up issuer whose own "good" response hides a revocation.
bool IssuerOfCert(const u8* cert, i32 certLen, const u8* issuerSubject, i32 issuerSubjectLen,
                  const NCertKey* issuerKey) {
  const u8* name;
  i32 nameLen;
  return CertGetIssuer(cert, certLen, &name, &nameLen) && SameBytes(name, nameLen, issuerSubject, issuerSubjectLen) &&
         VerifyCertSignature(cert, certLen, issuerKey);
}

// Decides whether one certificate from the response may speak for the issuer. It must be signed
// directly by the issuer's key, so delegation goes one level deep, and it must carry the OCSP
// signing usage; without that demand any certificate of the same issuer could sign statuses. Name
// and responder ID are compared before the costlier signature checks.
bool DelegateAccepted(const u8* candidate, i32 candidateLen, const NOcspResponse* r, const u8* issuerSubject,
                      i32 issuerSubjectLen, const NCertKey* issuerKey, const u8* now14) {
  const u8* name;
  i32 nameLen;
  if (!CertGetIssuer(candidate, candidateLen, &name, &nameLen) || !SameBytes(name, nameLen, issuerSubject, issuerSubjectLen))
    return false;
  if (!OcspResponderMatches(r->responderTag, DerContent(&r->responder), r->responder.contentLength, candidate,
                            candidateLen))
    return false;
  if (CertHasUnknownCriticalExt(candidate, candidateLen)) return false;
  if (!CertKeyUsageAllows(candidate, candidateLen, 0x80, true)) return false;
  if (!VerifyCertSignature(candidate, candidateLen, issuerKey)) return false;
  if (!CertHasExtKeyUsage(candidate, candidateLen, kIdKpOcspSigning, sizeof kIdKpOcspSigning)) return false;
  if (!CheckCertValidity(candidate, candidateLen, now14)) return false;
  NCertKey key;
  memset(&key, 0, sizeof key);
  // The signed bytes are the whole tbs element, header included, exactly as received. Re-encoding
  // a loosely written length would break the signature.
  return ParseCertKey(candidate, candidateLen, &key) &&
         VerifySignatureByOid(&key, r->sigOid, r->sigOidLen, r->tbs.start, DerTotal(&r->tbs), r->sig, r->sigLen);
}

// The issuer itself, or a delegated responder from the response's certificates.
bool SignedByAuthorisedResponder(const NOcspResponse* r, const u8* issuer, i32 issuerLen,
                                 const u8* issuerSubject, i32 issuerSubjectLen, const NCertKey* issuerKey,
                                 const u8* now14) {
  // A failed signature here is not final: the certificates in the response are still tried.
  if (OcspResponderMatches(r->responderTag, DerContent(&r->responder), r->responder.contentLength, issuer, issuerLen) &&
      VerifySignatureByOid(issuerKey, r->sigOid, r->sigOidLen, r->tbs.start, DerTotal(&r->tbs), r->sig, r->sigLen))
    return true;
  NOcspCursor certs = r->certs;
  NDerElement candidate;
  while (!AtEnd(&certs)) {
    // An entry that cannot be read ends the search, as the position of the next one is then
    // unknown.
    if (!Next(&certs, 0x30, &candidate)) return false;
    if (DelegateAccepted(candidate.start, DerTotal(&candidate), r, issuerSubject, issuerSubjectLen, issuerKey, now14))
      return true;
  }
  return false;
}

// Runs the steps in order and returns the first failure, so a response both stale and wrongly
// signed is reported as not current. statusOut is written only on success.
i32 Verify(const u8* resp, i32 respLen, const u8* cert, i32 certLen, const u8* issuer, i32 issuerLen,
           const u8* now14, i32* statusOut) {
  NOcspResponse r;
  i32 detail = ReadResponse(resp, respLen, &r);
  if (detail != OcspDetailOk) return detail;
  NOcspSubject who;
  if (!CertGetSerial(cert, certLen, &who.serial, &who.serialLen) ||
      !CertGetIssuer(cert, certLen, &who.issuerName, &who.issuerNameLen) ||
      !CertGetPublicKeyBits(issuer, issuerLen, &who.issuerKeyBits, &who.issuerKeyBitsLen))
    return OcspDetailMalformed;
  if (AtEnd(&r.responses)) return OcspDetailNoMatch;
  NSingleResponse single;
  bool found = false;
  // The first matching entry decides, and later ones are not read. A malformed entry before it
  // refuses the response.
  while (!found && !AtEnd(&r.responses)) {
    if (!ReadSingleResponse(&r.responses, &single)) return OcspDetailMalformed;
    found = Matches(&single, &who);
  }
  if (!found) return OcspDetailNoMatch;
  if (single.status > 2) return OcspDetailMalformed;
  detail = CheckWindow(&single, now14);
  if (detail != OcspDetailOk) return detail;

  NCertKey issuerKey;
  memset(&issuerKey, 0, sizeof issuerKey);
  const u8* issuerSubject;
  i32 issuerSubjectLen;
  if (!ParseCertKey(issuer, issuerLen, &issuerKey) || !CertGetSubject(issuer, issuerLen, &issuerSubject, &issuerSubjectLen))
    return OcspDetailNotAuthorised;
  // This must come before the responder check, which takes issuerKey as the root of its decision.
  if (!IssuerOfCert(cert, certLen, issuerSubject, issuerSubjectLen, &issuerKey)) return OcspDetailNotAuthorised;
  if (!SignedByAuthorisedResponder(&r, issuer, issuerLen, issuerSubject, issuerSubjectLen, &issuerKey, now14))
    return OcspDetailNotAuthorised;
  *statusOut = single.status;
  return OcspDetailOk;
}

}  // namespace

// For an unsupported hash out is left untouched, and callers must treat the 0 as a failure. Empty
// data is allowed. SHA-1 is accepted because the digest only identifies the issuer here; response
// signatures go through VerifySignatureByOid, which refuses it.
i32 OcspCertIdHash(const u8* oid, i32 oidLen, const u8* data, i32 dataLen, u8* out) {
  static const u8 kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
  static const u8 kSha2[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};  // then 01, 02 or 03
  if (!oid || !data || !out || oidLen <= 0 || dataLen < 0) return 0;
  if (oidLen == 5 && memcmp(oid, kSha1, 5) == 0) {
    Sha1Digest(data, dataLen, out);
    return 20;
  }
  if (oidLen != 9 || memcmp(oid, kSha2, 8) != 0) return 0;
  switch (oid[8]) {
    case 1:
      Sha256Digest(data, dataLen, out);
      return 32;
    case 2:
      RsaHashSha384(data, dataLen, out);
      return 48;
    case 3:
      RsaHashSha512(data, dataLen, out);
      return 64;
    default:
      return 0;
  }
}

bool OcspResponderMatches(u8 tag, const u8* content, i32 contentLen, const u8* cert, i32 certLen) {
  if (!content || !cert || contentLen <= 0 || certLen <= 0) return false;
  if (tag == 0xA1) {
    const u8* subject;
    i32 subjectLen;
    // Names are compared byte for byte, so the same name in another encoding does not match.
    return CertGetSubject(cert, certLen, &subject, &subjectLen) && SameBytes(content, contentLen, subject, subjectLen);
  }
  if (tag != 0xA2 || contentLen < 2) return false;
  NDerElement hash;
  // The key hash is an OCTET STRING that must fill the contents exactly. It is SHA-1 whatever hash
  // the CertID uses, which fixes its length at 20: with a short header, 04 14 and 20 bytes, 22 in
  // all.
  if (!OcspReadHeader(content, contentLen, &hash) || hash.tag != 0x04 || DerTotal(&hash) != contentLen ||
      hash.contentLength != 20)
    return false;
  const u8* bits;
  i32 bitsLen;
  u8 digest[20];
  if (!CertGetPublicKeyBits(cert, certLen, &bits, &bitsLen)) return false;
  Sha1Digest(bits, bitsLen, digest);
  return memcmp(digest, DerContent(&hash), 20) == 0;
}

// True means the response can be relied on, not that the certificate is good: a revoked
// certificate also gives true, so callers must read statusOut.
bool OcspVerifyResponse(const u8* resp, i32 respLen, const u8* cert, i32 certLen, const u8* issuer, i32 issuerLen,
                        const u8* now14, i32* statusOut, i32* detailOut) {
  // The outputs are set before the arguments are checked, so a refused call cannot leave an older
  // status behind.
  if (statusOut) *statusOut = -1;
  if (detailOut) *detailOut = OcspDetailMalformed;
  if (!resp || respLen < 8 || !cert || certLen < 1 || !issuer || issuerLen < 1 || !now14 || !statusOut) return false;
  i32 detail = Verify(resp, respLen, cert, certLen, issuer, issuerLen, now14, statusOut);
  if (detailOut) *detailOut = detail;
  return detail == OcspDetailOk;
}
