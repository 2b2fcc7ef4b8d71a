#include "NNameConstraints.h"

#include <string.h>

#include "NCertExtensions.h"
#include "NDer.h"
#include "NHostMatch.h"

namespace {

const u8 kOidNameConstraints[] = {0x55, 0x1D, 0x1E};
const u8 kOidSubjectAltName[] = {0x55, 0x1D, 0x11};

enum : u8 {
  kTagDnsName = 0x82,
  kTagIpAddress = 0x87,
  kTagPermitted = 0xA0,
  kTagExcluded = 0xA1,
};

// The contents of the two GeneralSubtrees lists; a length of 0 stands for an absent list.
struct Subtrees {
  const u8* permitted;
  i32 permittedLength;
  const u8* excluded;
  i32 excludedLength;
};

bool ReadList(const u8** p, const u8* end, u8 tag, const u8** list, i32* listLength) {
  NDerElement e;
  *list = nullptr;
  *listLength = 0;
  if (*p == end || **p != tag) return true;
  if (!DerReadHeader(*p, static_cast<i32>(end - *p), &e) || e.contentLength < 1) return false;  // SIZE (1..MAX)
  *list = DerContent(&e);
  *listLength = e.contentLength;
  *p += DerTotal(&e);
  return true;
}

bool ReadSubtrees(const u8* constraints, i32 length, Subtrees* out) {
  NDerElement seq;
  if (!constraints || length < 2 || !DerReadWhole(constraints, length, 0x30, &seq)) return false;
  const u8* p = DerContent(&seq);
  const u8* end = p + seq.contentLength;
  if (!ReadList(&p, end, kTagPermitted, &out->permitted, &out->permittedLength)) return false;
  if (!ReadList(&p, end, kTagExcluded, &out->excluded, &out->excludedLength)) return false;
  return p == end && (out->permittedLength > 0 || out->excludedLength > 0);
}

// Hands the base of every GeneralSubtree of a list to visit, which answers 1 to stop there, 0 to go on,
// -1 to fail. The walk answers 1 when a visit stopped it, 0 at the end of the list, -1 on a failure or
// a broken list. A subtree with anything after its base (a minimum or a maximum, which the dNSName and
// iPAddress forms never use) breaks the list.
template <typename Visit>
i32 EachBase(const u8* list, i32 length, Visit visit) {
  const u8* p = list;
  const u8* end = list + length;
  while (p < end) {
    NDerElement subtree, base;
    if (!DerReadHeader(p, static_cast<i32>(end - p), &subtree) || subtree.tag != 0x30) return -1;
    if (!DerReadHeader(DerContent(&subtree), subtree.contentLength, &base) || DerTotal(&base) != subtree.contentLength)
      return -1;
    i32 r = visit(&base);
    if (r != 0) return r;
    p += DerTotal(&subtree);
  }
  return 0;
}

// A dNSName subtree: empty (every name), or a host name without a wildcard. A leading period
// (".example.com") is the form of other name types' constraints, not of a DNS name: a CA writing it is
// refused rather than read one way or the other.
bool DnsSubtreeWellFormed(const u8* c, i32 m) { return m == 0 || DnsNameWellFormed(c, m, false); }

bool BaseSupported(const NDerElement* base) {
  if (base->tag == kTagDnsName) return DnsSubtreeWellFormed(DerContent(base), base->contentLength);
  return base->tag == kTagIpAddress && (base->contentLength == 8 || base->contentLength == 32);
}

bool ListSupported(const u8* list, i32 length) {
  return EachBase(list, length, [](const NDerElement* base) { return BaseSupported(base) ? 0 : -1; }) == 0;
}

// A DNS name inside a dNSName subtree: the subtree's name itself and every name under it; an empty
// subtree holds every name.
bool DnsWithin(const u8* name, i32 n, const u8* c, i32 m) {
  if (m == 0) return true;
  if (n == m) return NamesEqualFolded(name, c, m);
  return n > m && name[n - m - 1] == '.' && NamesEqualFolded(name + n - m, c, m);
}

// Whether a name entry may stand for a name in the subtree. A wildcard entry "*.R" stands for every
// "x.R", so besides lying inside the subtree as written it reaches a subtree "x.R" one label over R.
bool DnsMayReach(const u8* name, i32 n, const u8* c, i32 m) {
  if (DnsWithin(name, n, c, m)) return true;
  if (n < 3 || name[0] != '*' || name[1] != '.' || m == 0) return false;
  const u8* r = name + 2;
  i32 rn = n - 2;
  if (m < rn + 2 || c[m - rn - 1] != '.' || !NamesEqualFolded(c + m - rn, r, rn)) return false;
  return memchr(c, '.', static_cast<size_t>(m - rn - 1)) == nullptr;
}

bool IpWithin(const u8* address, i32 n, const u8* c, i32 m) {
  if (m != 2 * n) return false;
  for (i32 i = 0; i < n; ++i)
    if ((address[i] ^ c[i]) & c[n + i]) return false;
  return true;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) reaches the IPv4 server a.b.c.d, yet as 16 bytes it
// would be held only to IPv6 subtrees: "::ffff:10.1.2.3" would pass an excluded 10.0.0.0/8.
bool Ipv4Mapped(const NDerElement* name) {
  static const u8 kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return name->contentLength == 16 && memcmp(DerContent(name), kPrefix, 12) == 0;
}

// A final dot only marks a name as absolute: "a.example.com." is the name "a.example.com", and a subtree
// must hold it either way, or a dot would carry a name past an excluded subtree.
i32 WithoutFinalDots(const u8* name, i32 n) {
  while (n > 0 && name[n - 1] == '.') --n;
  return n;
}

bool Within(const NDerElement* name, const NDerElement* base, bool excluded) {
  const u8* a = DerContent(name);
  const u8* b = DerContent(base);
  if (name->tag == kTagIpAddress) return IpWithin(a, name->contentLength, b, base->contentLength);
  i32 n = WithoutFinalDots(a, name->contentLength);
  i32 m = WithoutFinalDots(b, base->contentLength);
  if (excluded) return DnsMayReach(a, n, b, m);
  return DnsWithin(a, n, b, m);
}

// One name against both lists: inside some permitted subtree of its form when the constraints list any,
// and inside no excluded one.
bool NameAllowed(const NDerElement* name, const Subtrees* t, i32* budget) {
  if (name->tag != kTagDnsName && name->tag != kTagIpAddress) return true;
  if (name->tag == kTagIpAddress && name->contentLength != 4 && name->contentLength != 16) return false;
  // A name that is no host name could be read past the subtree test ("a..example.test" taken for a
  // name under "example.test", or ".example.test" under nothing at all).
  if (name->tag == kTagDnsName && !DnsNameWellFormed(DerContent(name), name->contentLength, true)) return false;
  bool listed = false;
  bool mapped = name->tag == kTagIpAddress && Ipv4Mapped(name);
  auto compare = [&](const NDerElement* base, bool excluded) {
    if (base->tag != name->tag) return 0;
    // Subtrees are written in one of an IPv4 address's two spellings: one in the other is refused
    // wherever addresses are bounded.
    if (mapped) return -1;
    listed = true;
    if (--*budget < 0) return -1;
    return Within(name, base, excluded) ? 1 : 0;
  };
  if (t->permittedLength > 0) {
    i32 r = EachBase(t->permitted, t->permittedLength, [&](const NDerElement* b) { return compare(b, false); });
    if (r < 0 || (listed && r == 0)) return false;
  }
  if (t->excludedLength > 0) {
    if (EachBase(t->excluded, t->excludedLength, [&](const NDerElement* b) { return compare(b, true); }) != 0)
      return false;
  }
  return true;
}

}  // namespace

bool NameConstraintsSupported(const u8* constraints, i32 length) {
  Subtrees t;
  return ReadSubtrees(constraints, length, &t) && ListSupported(t.permitted, t.permittedLength) &&
         ListSupported(t.excluded, t.excludedLength);
}

bool NameConstraintsAllowNames(const u8* constraints, i32 constraintsLength, const u8* names, i32 namesLength,
                               i32* budget) {
  Subtrees t;
  if (!budget || namesLength < 0 || (!names && namesLength > 0) || !NameConstraintsSupported(constraints, constraintsLength)) return false;
  ReadSubtrees(constraints, constraintsLength, &t);
  const u8* p = names;
  const u8* end = names + namesLength;
  while (p < end) {
    NDerElement name;
    if (!DerReadHeader(p, static_cast<i32>(end - p), &name) || !NameAllowed(&name, &t, budget)) return false;
    p += DerTotal(&name);
  }
  return true;
}

bool NameConstraintsAllow(const u8* ca, i32 caLength, const u8* cert, i32 certLength, i32* budget) {
  const u8 *constraints, *san;
  i32 constraintsLength, sanLength;
  i32 found = CertFindExtension(ca, caLength, kOidNameConstraints, sizeof kOidNameConstraints, &constraints,
                                &constraintsLength);
  if (found <= 0) return found == 0;
  found = CertFindExtension(cert, certLength, kOidSubjectAltName, sizeof kOidSubjectAltName, &san, &sanLength);
  if (found <= 0) return found == 0;
  NDerElement names;
  if (!DerReadWhole(san, sanLength, 0x30, &names)) return false;
  return NameConstraintsAllowNames(constraints, constraintsLength, DerContent(&names), names.contentLength, budget);
}
