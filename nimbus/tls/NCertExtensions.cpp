#include "NCertExtensions.h"

#include <string.h>

#include "NCertParse.h"
#include "NNameConstraints.h"
#include "NSigVerify.h"

namespace {

enum : u8 {
  kIdSubjectKeyId = 14,
  kIdKeyUsage = 15,
  kIdSubjectAltName = 17,
  kIdBasicConstraints = 19,
  kIdNameConstraints = 30,
  kIdCrlDistribution = 31,
  kIdCertPolicies = 32,
  kIdAuthorityKeyId = 35,
  kIdExtKeyUsage = 37,
};

const u8 kIdKpPrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
const u8 kAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};

struct NExtension {
  const u8* oid;
  i32 oidLength;
  bool critical;
  const u8* value;  // OCTET STRING content
  i32 valueLength;
};

// The id-ce arc (2.5.29.nn) of an OID, or -1 for any other OID.
i32 IdCeArc(const NExtension* e) {
  if (e->oidLength != 3 || e->oid[0] != 0x55 || e->oid[1] != 0x1D) return -1;
  return e->oid[2];
}

bool KnownWhenCritical(i32 arc) {
  switch (arc) {
    case kIdSubjectKeyId:
    case kIdKeyUsage:
    case kIdSubjectAltName:
    case kIdBasicConstraints:
    case kIdCrlDistribution:
    case kIdCertPolicies:
    case kIdAuthorityKeyId:
    case kIdExtKeyUsage:
    case kIdNameConstraints:
      return true;
    default:
      return false;
  }
}

// The content of the Extensions SEQUENCE: 1 when there is one with content, 0 when the certificate has
// none (or an empty one), -1 when the structure is broken.
i32 FindExtensions(const u8* cert, i32 length, const u8** out, i32* outLength) {
  const u8* tbsBytes;
  i32 tbsLength;
  NDerElement tbs, field, exts;
  if (!CertGetTbs(cert, length, &tbsBytes, &tbsLength)) return -1;
  if (!DerReadWhole(tbsBytes, tbsLength, 0x30, &tbs)) return -1;
  const u8* p = DerContent(&tbs);
  const u8* end = p + tbs.contentLength;
  if (p < end && p[0] == 0xA0) {
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return -1;
    p += DerTotal(&field);
  }
  for (i32 i = 0; i < 6; ++i) {
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return -1;
    p += DerTotal(&field);
  }
  while (p < end && (p[0] == 0x81 || p[0] == 0x82)) {
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return -1;
    p += DerTotal(&field);
  }
  if (p == end) return 0;
  if (!DerReadWhole(p, static_cast<i32>(end - p), 0xA3, &field)) return -1;
  if (!DerReadWhole(DerContent(&field), field.contentLength, 0x30, &exts)) return -1;
  *out = DerContent(&exts);
  *outLength = exts.contentLength;
  return exts.contentLength > 0 ? 1 : 0;
}

// One Extension at p within left bytes; returns its total size, or -1.
i32 ReadExtension(const u8* p, i32 left, NExtension* out) {
  NDerElement ext, id, flag, octets;
  if (!DerReadHeader(p, left, &ext) || ext.tag != 0x30 || ext.contentLength < 2) return -1;
  const u8* c = DerContent(&ext);
  const u8* end = c + ext.contentLength;
  if (!DerReadHeader(c, ext.contentLength, &id) || id.tag != 0x06) return -1;
  c += DerTotal(&id);
  out->critical = false;
  if (c < end && c[0] == 0x01) {
    if (!DerReadHeader(c, static_cast<i32>(end - c), &flag) || flag.contentLength != 1) return -1;
    u8 v = DerContent(&flag)[0];
    if (v != 0x00 && v != 0xFF) return -1;
    out->critical = v == 0xFF;
    c += DerTotal(&flag);
  }
  if (!DerReadWhole(c, static_cast<i32>(end - c), 0x04, &octets)) return -1;
  out->oid = DerContent(&id);
  out->oidLength = id.contentLength;
  out->value = DerContent(&octets);
  out->valueLength = octets.contentLength;
  return DerTotal(&ext);
}

// keyUsage as a BIT STRING of one or two bytes of bits with clean unused bits; the first byte of bits.
bool ReadKeyUsage(const NDerElement* e, u8* firstBits, i32* unused, i32* bitBytes) {
  if (e->tag != 0x03 || e->contentLength < 2 || e->contentLength > 3) return false;
  const u8* c = DerContent(e);
  if (c[0] > 7) return false;
  u8 last = c[e->contentLength - 1];
  if ((last & ((1u << c[0]) - 1)) != 0) return false;
  *firstBits = c[1];
  *unused = c[0];
  *bitBytes = e->contentLength - 1;
  return true;
}

// extKeyUsage: a non-empty SEQUENCE of OIDs holding id-kp-<purpose> or anyExtendedKeyUsage.
bool ExtKeyUsageAllows(const NDerElement* e, i32 purpose) {
  if (e->tag != 0x30 || e->contentLength < 1) return false;
  const u8* p = DerContent(e);
  const u8* end = p + e->contentLength;
  bool found = false;
  while (p < end) {
    NDerElement oid;
    if (!DerReadHeader(p, static_cast<i32>(end - p), &oid) || oid.tag != 0x06) return false;
    const u8* c = DerContent(&oid);
    if (oid.contentLength == 8 && memcmp(c, kIdKpPrefix, 7) == 0 && c[7] == purpose) found = true;
    if (oid.contentLength == 4 && memcmp(c, kAnyExtendedKeyUsage, 4) == 0) found = true;
    p += DerTotal(&oid);
  }
  return found;
}

// pathLenConstraint: a non-negative, minimally encoded INTEGER; values past 31 bits saturate.
bool ReadPathLength(const NDerElement* e, i32* value) {
  if (e->tag != 0x02 || e->contentLength < 1) return false;
  const u8* c = DerContent(e);
  if (c[0] >= 0x80) return false;
  if (e->contentLength >= 2 && c[0] == 0 && c[1] < 0x80) return false;
  if (e->contentLength > 4) {
    *value = 0x7FFFFFFF;
    return true;
  }
  u32 v = 0;
  for (i32 i = 0; i < e->contentLength; ++i) v = v << 8 | c[i];
  *value = static_cast<i32>(v);
  return true;
}

bool CaBasicConstraints(const NDerElement* e, i32 depth) {
  NDerElement flag, pathLength;
  if (e->tag != 0x30 || e->contentLength < 2) return false;
  const u8* p = DerContent(e);
  const u8* end = p + e->contentLength;
  if (!DerReadHeader(p, e->contentLength, &flag) || flag.tag != 0x01 || flag.contentLength != 1) return false;
  if (DerContent(&flag)[0] != 0xFF) return false;
  p += DerTotal(&flag);
  if (p == end) return true;
  i32 value;
  if (!DerReadWhole(p, static_cast<i32>(end - p), 0x02, &pathLength) || !ReadPathLength(&pathLength, &value))
    return false;
  return value >= depth;
}

// A root that is the whole chain: issued by itself and signed with its own key.
bool SelfIssuedAndSigned(const u8* cert, i32 length) {
  NCertKey key;
  memset(&key, 0, sizeof key);
  return CertIsSelfIssued(cert, length) && ParseCertKey(cert, length, &key) && VerifyCertSignature(cert, length, &key);
}

// *ca tells whether the leaf is a CA (accepted only as a self-signed root that is the whole chain).
bool LeafBasicConstraints(const NDerElement* e, const u8* cert, i32 length, i32 chainLength, bool* ca) {
  NDerElement flag;
  if (e->tag != 0x30) return false;
  if (e->contentLength == 0 || DerContent(e)[0] != 0x01) return true;
  if (!DerReadHeader(DerContent(e), e->contentLength, &flag) || flag.contentLength != 1) return false;
  u8 v = DerContent(&flag)[0];
  if (v == 0x00) return true;
  // A CA certificate may serve as a leaf only as a self-signed root that is the whole chain.
  *ca = v == 0xFF && chainLength <= 1 && SelfIssuedAndSigned(cert, length);
  return *ca;
}

// Calls visit(extension) for every extension in order; false on a structure error, on an extension that
// appears twice, past kCertMaxExtensions, or when visit says stop. A certificate with no extensions
// passes without a call.
template <typename Visit>
bool EachExtension(const u8* cert, i32 certLen, Visit visit) {
  const u8* exts;
  i32 extsLength;
  i32 found = FindExtensions(cert, certLen, &exts, &extsLength);
  if (found <= 0) return found == 0;
  // Two instances of one extension leave it open which one a reader takes, so neither is believed.
  const u8* oids[kCertMaxExtensions];
  i32 oidLengths[kCertMaxExtensions];
  i32 n = 0;
  const u8* p = exts;
  const u8* end = exts + extsLength;
  while (p < end) {
    NExtension ext;
    i32 size = ReadExtension(p, static_cast<i32>(end - p), &ext);
    if (size < 0 || n == kCertMaxExtensions) return false;
    for (i32 i = 0; i < n; ++i)
      if (oidLengths[i] == ext.oidLength && memcmp(oids[i], ext.oid, static_cast<size_t>(ext.oidLength)) == 0)
        return false;
    oids[n] = ext.oid;
    oidLengths[n++] = ext.oidLength;
    if (!visit(ext)) return false;
    p += size;
  }
  return true;
}

bool Examined(i32 arc) {
  return arc == kIdBasicConstraints || arc == kIdKeyUsage || arc == kIdExtKeyUsage || arc == kIdNameConstraints;
}

// Walks every extension; for the examined ones hands the single element inside its value to
// examine(arc, element), for the rest examine(arc, null). False on the first breach.
template <typename Examine>
bool WalkExtensions(const u8* cert, i32 length, Examine examine) {
  return EachExtension(cert, length, [&](const NExtension& ext) {
    i32 arc = IdCeArc(&ext);
    // Name constraints hold whether or not they are marked critical: issuers are told to mark them so, yet
    // constrained CAs the web trusts carry them unmarked, and the chain check enforces them either way.
    if (ext.critical && !KnownWhenCritical(arc)) return false;
    if (!Examined(arc)) return examine(arc, nullptr);
    NDerElement inner;
    if (!DerReadHeader(ext.value, ext.valueLength, &inner) || DerTotal(&inner) != ext.valueLength) return false;
    return examine(arc, &inner);
  });
}

}  // namespace

bool CheckLeafUsage(const u8* cert, i32 length, i32 chainLength) {
  bool ca = false;
  bool constrains = false;
  bool ok = WalkExtensions(cert, length, [&](i32 arc, const NDerElement* e) {
    u8 bits;
    i32 unused, bitBytes;
    switch (arc) {
      case kIdBasicConstraints:
        return LeafBasicConstraints(e, cert, length, chainLength, &ca);
      case kIdNameConstraints:
        constrains = true;
        return true;
      case kIdKeyUsage:
        return ReadKeyUsage(e, &bits, &unused, &bitBytes) && (bits & (0x80 | 0x20 | 0x08)) != 0;
      case kIdExtKeyUsage:
        return ExtKeyUsageAllows(e, 1);
      default:
        return true;
    }
  });
  // Name constraints bound what a CA issues; only a CA may carry them.
  return ok && (!constrains || ca);
}

bool CheckCaConstraints(const u8* cert, i32 length, i32 depth, i32 purpose) {
  bool basic = false;
  bool ok = WalkExtensions(cert, length, [&](i32 arc, const NDerElement* e) {
    u8 bits;
    i32 unused, bitBytes;
    switch (arc) {
      case kIdBasicConstraints:
        basic = CaBasicConstraints(e, depth);
        return basic;
      case kIdKeyUsage:
        return ReadKeyUsage(e, &bits, &unused, &bitBytes) && (bits & 0x04) != 0 && (bitBytes == 2 || unused <= 2);
      case kIdExtKeyUsage:
        return ExtKeyUsageAllows(e, purpose);
      case kIdNameConstraints:
        // The chain check enforces dNSName and iPAddress subtrees on the certificates below; a CA whose
        // constraints use any other form would be trusted for names nobody checks against them.
        return NameConstraintsSupported(e->start, DerTotal(e));
      default:
        return true;
    }
  });
  return ok && basic;
}

namespace {

const u8 kIdPkixOcspNoCheck[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05};

}  // namespace

bool CertHasExtKeyUsage(const u8* cert, i32 certLen, const u8* purposeOid, i32 purposeOidLen) {
  if (!cert || certLen < 1 || !purposeOid || purposeOidLen <= 0) return false;
  bool listed = false;
  bool ok = EachExtension(cert, certLen, [&](const NExtension& ext) {
    if (IdCeArc(&ext) != kIdExtKeyUsage) return true;
    NDerElement seq, oid;
    if (!DerReadWhole(ext.value, ext.valueLength, 0x30, &seq)) return false;
    const u8* p = DerContent(&seq);
    const u8* end = p + seq.contentLength;
    for (; p < end; p += DerTotal(&oid)) {
      if (!DerReadHeader(p, static_cast<i32>(end - p), &oid) || oid.tag != 0x06) return false;
      if (oid.contentLength == purposeOidLen &&
          memcmp(DerContent(&oid), purposeOid, static_cast<size_t>(purposeOidLen)) == 0)
        listed = true;
    }
    return true;
  });
  return ok && listed;
}

bool CertKeyUsageAllows(const u8* cert, i32 certLen, u8 requiredBits, bool allowAbsent) {
  if (!cert || certLen < 1) return false;
  bool seen = false;
  bool allows = false;
  bool ok = EachExtension(cert, certLen, [&](const NExtension& ext) {
    if (IdCeArc(&ext) != kIdKeyUsage) return true;
    seen = true;
    NDerElement bits;
    u8 first;
    i32 unused, bitBytes;
    if (!DerReadHeader(ext.value, ext.valueLength, &bits) || DerTotal(&bits) != ext.valueLength) return false;
    if (!ReadKeyUsage(&bits, &first, &unused, &bitBytes)) return false;
    allows = (first & requiredBits) == requiredBits;
    return true;
  });
  if (!ok) return false;
  return seen ? allows : allowAbsent;
}

bool CertHasUnknownCriticalExt(const u8* cert, i32 certLen) {
  if (!cert || certLen < 1) return true;
  bool unknown = false;
  bool ok = EachExtension(cert, certLen, [&](const NExtension& ext) {
    bool noCheck = ext.oidLength == 9 && memcmp(ext.oid, kIdPkixOcspNoCheck, 9) == 0;
    if (ext.critical && !noCheck && !KnownWhenCritical(IdCeArc(&ext))) unknown = true;
    return true;
  });
  return !ok || unknown;
}

i32 CertFindExtension(const u8* cert, i32 certLen, const u8* oid, i32 oidLen, const u8** value, i32* valueLen) {
  if (!cert || certLen < 1 || !oid || oidLen < 1 || !value || !valueLen) return -1;
  bool found = false;
  bool ok = EachExtension(cert, certLen, [&](const NExtension& ext) {
    if (ext.oidLength == oidLen && memcmp(ext.oid, oid, static_cast<size_t>(oidLen)) == 0) {
      *value = ext.value;
      *valueLen = ext.valueLength;
      found = true;
    }
    return true;
  });
  if (!ok) return -1;
  return found ? 1 : 0;
}
