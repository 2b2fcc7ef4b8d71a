/*
 * Decides whether a certificate chain leads to a trusted key at a given time. In the arrays, index
 * 0 is the leaf and each following certificate is the issuer of the one before. VerifyChain checks
 * the host name and hands over to VerifyChainToAnchor, which checks dates and leaf usage, then
 * walks the links upward, then tests the last certificate against the anchor and finally the name
 * constraints. VerifyEd25519Chain makes the same walk for a bare Ed25519 key, with no anchor name
 * or certificate to compare. A single budget, passed by pointer, is shared by all name constraint
 * checks of one call.
 */
#include "NChainVerify.h"

#include <string.h>

#include "NCertExtensions.h"
#include "NClasses/NSha256.h"
#include "NHostMatch.h"
#include "NNameConstraints.h"
#include "NSigVerify.h"
#include "crypto/NEd25519.h"

namespace {

// True for n = 0, so callers fix the length first. It also guards the digit arithmetic in
// NormalizeCertTime.
bool IsDigits(const u8* p, i32 n) {
  for (i32 i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// A time element of validity: UTCTime or GeneralizedTime, copied whole into buf.
bool ReadTime(const NDerElement* e, u8* buf, i32 cap, i32* lenOut, bool* generalizedOut) {
  if (e->tag != 0x17 && e->tag != 0x18) return false;
  // The length comes from the certificate, so it is held against the buffer's capacity before the
  // copy. The copy gets no terminating zero; lenOut carries its size.
  if (e->contentLength > cap) return false;
  memcpy(buf, DerContent(e), static_cast<size_t>(e->contentLength));
  *lenOut = e->contentLength;
  if (generalizedOut) *generalizedOut = e->tag == 0x18;
  return true;
}

// Has to run before anything touches certs[0] or certs[count - 1], since it is what rules out an
// empty chain and null entries.
bool ChainArgumentsValid(const u8* const* certs, const i32* lens, i32 count) {
  if (!certs || !lens || count < 1) return false;
  for (i32 i = 0; i < count; ++i)
    if (!certs[i] || lens[i] < 1) return false;
  return true;
}

bool AllValidAt(const u8* const* certs, const i32* lens, i32 count, const u8* now14) {
  for (i32 i = 0; i < count; ++i)
    if (!CheckCertValidity(certs[i], lens[i], now14)) return false;
  return true;
}

// Certificate j names certificate j+1 as its issuer, byte for byte, and j+1 may issue at this depth.
bool LinkNamesAndConstraints(const u8* const* certs, const i32* lens, i32 j) {
  const u8 *issuer, *subject;
  i32 issuerLen, subjectLen;
  u8 issuerTag, subjectTag;
  if (!DerGetField(certs[j], lens[j], 2, &issuer, &issuerLen, &issuerTag) || issuerTag != 0x30) return false;
  if (!DerGetField(certs[j + 1], lens[j + 1], 4, &subject, &subjectLen, &subjectTag) || subjectTag != 0x30)
    return false;
  // Both elements include their headers. The lengths must agree before memcmp, which reads
  // issuerLen bytes from each.
  if (issuerLen != subjectLen || memcmp(issuer, subject, static_cast<size_t>(issuerLen)) != 0) return false;
  // The depth of certificate j+1 equals j: the leaf's issuer has 0 certificates between, the next
  // one up has 1. The final 1 asks for serverAuth.
  return CheckCaConstraints(certs[j + 1], lens[j + 1], j, 1);
}

// The last certificate's issuer Name against the anchor's subject digest, when both are there.
bool AnchorNameMatches(const u8* last, i32 lastLen, const NCertKey* anchor) {
  u8 digest[32];
  // A missing digest on either side is no mismatch; the signature check against the anchor's key,
  // which follows in VerifyChainToAnchor, then decides alone.
  if (!anchor->hasSubjectHash || !CertIssuerHash(last, lastLen, digest)) return true;
  return memcmp(digest, anchor->subjectHash, 32) == 0;
}

// The nameConstraints of ca on the first `below` certificates of the chain. A self-issued certificate
// above the leaf is passed over: it names its CA again, not a server.
bool NamesBelowAllowed(const u8* ca, i32 caLen, const u8* const* certs, const i32* lens, i32 below, i32* budget) {
  for (i32 i = 0; i < below; ++i) {
    // The i > 0 test keeps a self-issued leaf under the constraints, since the leaf is the
    // certificate whose names are being relied on.
    if (i > 0 && CertIsSelfIssued(certs[i], lens[i])) continue;
    if (!NameConstraintsAllow(ca, caLen, certs[i], lens[i], budget)) return false;
  }
  return true;
}

// Every CA of the chain bounds the names of the certificates under it.
bool ChainNamesAllowed(const u8* const* certs, const i32* lens, i32 count, i32* budget) {
  // Starts at 1 because the leaf has nothing below it. With three certificates, certs[1] is
  // applied to the leaf and certs[2] to the leaf and certs[1]. The pairs grow with the square of
  // the chain length, and all draw on the same budget.
  for (i32 j = 1; j < count; ++j)
    if (!NamesBelowAllowed(certs[j], lens[j], certs, lens, j, budget)) return false;
  return true;
}

// Whether a self-issued certificate is another copy of the anchor's (same name, same key) rather than
// a certificate the anchor issued.
bool SameRoot(const u8* cert, i32 certLen, const u8* anchorCert, i32 anchorCertLen) {
  const u8 *a, *b;
  i32 aLen, bLen;
  if (!CertIsSelfIssued(cert, certLen) || !CertGetSpki(cert, certLen, &a, &aLen) ||
      !CertGetSpki(anchorCert, anchorCertLen, &b, &bLen))
    return false;
  // Compares the whole SubjectPublicKeyInfo, algorithm included, so the same key bits under
  // another algorithm do not match.
  return aLen == bLen && memcmp(a, b, static_cast<size_t>(aLen)) == 0;
}

// The certificate an anchor came from, checked as the one above the chain's last: an anchor is trusted
// for what its certificate allows, not for its key alone. When the chain ends in a copy of the anchor's
// root, the anchor stands in that copy's place.
bool AnchorCertificateHolds(const u8* const* certs, const i32* lens, i32 count, const u8* anchorCert,
                            i32 anchorCertLen, const u8* now14, i32* budget) {
  if (!anchorCert) return true;
  const u8* last = certs[count - 1];
  i32 lastLen = lens[count - 1];
  // The very same certificate was already checked as a member of the chain, so checking it again
  // as its own issuer would only count it twice.
  if (anchorCertLen == lastLen && memcmp(anchorCert, last, static_cast<size_t>(lastLen)) == 0) return true;
  // With three certificates whose last is a copy of the root, below is 2 and the anchor is checked
  // at depth 1. If the last was instead issued by the anchor, below is 3 and the depth is 2.
  // Counting the copy would use up one step of a path length limit.
  i32 below = SameRoot(last, lastLen, anchorCert, anchorCertLen) ? count - 1 : count;
  if (!CheckCertValidity(anchorCert, anchorCertLen, now14)) return false;
  // Reached only for a chain of one certificate that is a copy of the anchor's root. The anchor
  // then stands in the leaf's place, so leaf rules apply and no names lie below it.
  if (below == 0) return CheckLeafUsage(anchorCert, anchorCertLen, 1);
  return CheckCaConstraints(anchorCert, anchorCertLen, below - 1, 1) &&
         NamesBelowAllowed(anchorCert, anchorCertLen, certs, lens, below, budget);
}

// False as well when the issuer's key is of another form, so one link of a different type fails
// the whole Ed25519 chain.
bool Ed25519Link(const u8* cert, i32 certLen, const u8* issuerCert, i32 issuerLen) {
  u8 key[32];
  return CertGetEd25519Key(issuerCert, issuerLen, key) && VerifyCertWithRawEd25519(cert, certLen, key);
}

}  // namespace

// Hashes the issuer Name whole, under the same conditions as the subject digest in ParseCertKey.
// The two must stay alike, or AnchorNameMatches would compare digests of different things.
bool CertIssuerHash(const u8* cert, i32 certLen, u8* out32) {
  const u8* issuer;
  i32 issuerLen;
  u8 tag;
  if (!DerGetField(cert, certLen, 2, &issuer, &issuerLen, &tag) || tag != 0x30 || issuerLen <= 2) return false;
  Sha256Digest(issuer, issuerLen, out32);
  return true;
}

// Copies both times out as raw text, each with a flag telling its form, ready for
// NormalizeCertTime. The notBefore outputs may be filled even if notAfter then fails.
bool CertGetValidity(const u8* cert, i32 certLen, u8* notBeforeBuf, i32 notBeforeCap, i32* notBeforeLenOut,
                     u8* notAfterBuf, i32 notAfterCap, i32* notAfterLenOut, bool* notBeforeIsGeneralizedOut,
                     bool* notAfterIsGeneralizedOut) {
  NDerElement outer, tbs, field, validity, before, after;
  if (!cert || !notBeforeBuf || !notBeforeLenOut || !notAfterBuf || !notAfterLenOut || certLen < 2) return false;
  if (!DerReadWhole(cert, certLen, 0x30, &outer)) return false;
  if (!DerReadHeader(DerContent(&outer), outer.contentLength, &tbs) || tbs.tag != 0x30) return false;
  const u8* p = DerContent(&tbs);
  const u8* end = p + tbs.contentLength;
  // The bound is tested first because the TBSCertificate may be empty.
  if (p < end && p[0] == 0xA0) {
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return false;
    p += DerTotal(&field);
  }
  for (i32 i = 0; i < 3; ++i) {  // serialNumber, signature, issuer
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return false;
    p += DerTotal(&field);
  }
  if (!DerReadHeader(p, static_cast<i32>(end - p), &validity) || validity.tag != 0x30) return false;
  const u8* v = DerContent(&validity);
  const u8* vEnd = v + validity.contentLength;
  if (!DerReadHeader(v, validity.contentLength, &before)) return false;
  if (!ReadTime(&before, notBeforeBuf, notBeforeCap, notBeforeLenOut, notBeforeIsGeneralizedOut)) return false;
  v += DerTotal(&before);
  // notAfter must end exactly where validity ends, so a third element is refused.
  if (!DerReadHeader(v, static_cast<i32>(vEnd - v), &after) || v + DerTotal(&after) != vEnd) return false;
  return ReadTime(&after, notAfterBuf, notAfterCap, notAfterLenOut, notAfterIsGeneralizedOut);
}

// Brings both time forms to 14 ASCII digits, YYYYMMDDHHMMSS, so that they can be compared with
// each other and with now14.
bool NormalizeCertTime(const u8* src, i32 srcLen, bool isGeneralized, u8* out14) {
  if (!src || !out14 || srcLen <= 0) return false;
  if (src[srcLen - 1] == 'Z') --srcLen;
  if (isGeneralized) {
    if (srcLen != 14 || !IsDigits(src, 14)) return false;
    memcpy(out14, src, 14);
    return true;
  }
  if (srcLen != 12 || !IsDigits(src, 12)) return false;
  // "491231235959Z" becomes 20491231235959, while "500101000000Z" becomes 19500101000000.
  bool before2000 = (src[0] - '0') * 10 + (src[1] - '0') >= 50;  // RFC 5280's two-digit year window
  out14[0] = before2000 ? '1' : '2';
  out14[1] = before2000 ? '9' : '0';
  memcpy(out14 + 2, src, 12);
  return true;
}

bool CheckCertValidity(const u8* cert, i32 certLen, const u8* now14) {
  u8 before[kCertTimeCapacity], after[kCertTimeCapacity], from[14], until[14];
  i32 beforeLen, afterLen;
  bool beforeGeneralized, afterGeneralized;
  if (!cert || !now14) return false;
  if (!CertGetValidity(cert, certLen, before, kCertTimeCapacity, &beforeLen, after, kCertTimeCapacity, &afterLen,
                       &beforeGeneralized, &afterGeneralized))
    return false;
  if (!NormalizeCertTime(before, beforeLen, beforeGeneralized, from)) return false;
  if (!NormalizeCertTime(after, afterLen, afterGeneralized, until)) return false;
  // With fixed-width digits and the largest unit first, byte order is time order. Both ends count
  // as valid. now14 must be 14 digits in the same time zone as the certificate's times.
  return memcmp(now14, from, 14) >= 0 && memcmp(now14, until, 14) <= 0;
}

// Does not look at any host name; a caller that connects to a named server needs VerifyChain.
// anchorCert may be null, and then the anchor counts by its key and subject digest alone.
bool VerifyChainToAnchor(const u8* const* certs, const i32* lens, i32 count, const NCertKey* anchor,
                         const u8* anchorCert, i32 anchorCertLen, const u8* now14) {
  if (!ChainArgumentsValid(certs, lens, count) || !anchor || !now14 || (anchorCert && anchorCertLen < 1)) return false;
  if (!AllValidAt(certs, lens, count, now14) || !CheckLeafUsage(certs[0], lens[0], count)) return false;
  // The bound is j + 1 < count, so a chain of one certificate skips the loop and goes straight to
  // the anchor.
  for (i32 j = 0; j + 1 < count; ++j) {
    if (!LinkNamesAndConstraints(certs, lens, j)) return false;
    NCertKey key;
    // ParseCertKey fills only the fields of the key form it finds, so the rest would otherwise be
    // stack garbage.
    memset(&key, 0, sizeof key);
    if (!ParseCertKey(certs[j + 1], lens[j + 1], &key) || !VerifyCertSignature(certs[j], lens[j], &key)) return false;
  }
  const u8* last = certs[count - 1];
  i32 lastLen = lens[count - 1];
  if (!AnchorNameMatches(last, lastLen, anchor) || !VerifyCertSignature(last, lastLen, anchor)) return false;
  // Set once and lowered through the pointer, so the chain's CAs and the anchor's certificate
  // share one allowance. Name constraints come after the signatures, so this work is spent only on
  // a chain that already reaches the anchor's key.
  i32 budget = kNameConstraintBudget;
  return ChainNamesAllowed(certs, lens, count, &budget) &&
         AnchorCertificateHolds(certs, lens, count, anchorCert, anchorCertLen, now14, &budget);
}

bool VerifyChain(const u8* const* certs, const i32* lens, i32 count, const NCertKey* anchor, const u8* anchorCert,
                 i32 anchorCertLen, const char* host, i32 hostLen, const u8* now14) {
  if (!ChainArgumentsValid(certs, lens, count) || !anchor || !host || hostLen < 1 || !now14) return false;
  if (!VerifyHostname(certs[0], lens[0], host, hostLen)) return false;
  return VerifyChainToAnchor(certs, lens, count, anchor, anchorCert, anchorCertLen, now14);
}

// The leaf needs no particular issuer name here: only the key ties the last certificate to the
// anchor. With one certificate, the leaf itself must be signed by rawKey32.
bool VerifyEd25519Chain(const u8* const* certs, const i32* lens, i32 count, const u8* rawKey32, const char* host,
                        i32 hostLen, const u8* now14) {
  if (!ChainArgumentsValid(certs, lens, count) || !rawKey32 || !host || hostLen < 1 || !now14) return false;
  if (!AllValidAt(certs, lens, count, now14) || !CheckLeafUsage(certs[0], lens[0], count)) return false;
  if (!VerifyHostname(certs[0], lens[0], host, hostLen)) return false;
  for (i32 j = 0; j + 1 < count; ++j) {
    if (!LinkNamesAndConstraints(certs, lens, j)) return false;
    if (!Ed25519Link(certs[j], lens[j], certs[j + 1], lens[j + 1])) return false;
  }
  i32 budget = kNameConstraintBudget;
  return VerifyCertWithRawEd25519(certs[count - 1], lens[count - 1], rawKey32) &&
         ChainNamesAllowed(certs, lens, count, &budget);
}
