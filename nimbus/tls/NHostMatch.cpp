#include "NHostMatch.h"

#include <string.h>

#include "NCertExtensions.h"
#include "NCertParse.h"

namespace {

constexpr i32 kMaxNames = 4096;  // bounds the work a huge name list can cause
constexpr i32 kMaxDnsName = 255;

const u8 kOidSubjectAltName[] = {0x55, 0x1D, 0x11};

bool Contains(const u8* p, i32 n, u8 c) { return n > 0 && memchr(p, c, static_cast<size_t>(n)) != nullptr; }

// A wildcard entry stands for exactly one whole, non-empty leftmost label with at least two labels after
// it: "*." and then labels, none empty, no further '*' and no final dot.
bool WildcardShaped(const u8* e, i32 n) {
  if (n < 4 || e[0] != '*' || e[1] != '.' || Contains(e + 1, n - 1, '*')) return false;
  if (e[2] == '.' || e[n - 1] == '.') return false;
  for (i32 i = 2; i < n; ++i)
    if (e[i] == '.' && e[i - 1] == '.') return false;
  return Contains(e + 2, n - 2, '.');
}

bool WildcardMatches(const u8* e, i32 n, const u8* host, i32 hostLength) {
  if (!WildcardShaped(e, n)) return false;
  const void* dot = memchr(host, '.', static_cast<size_t>(hostLength));
  if (!dot) return false;
  i32 p = static_cast<i32>(static_cast<const u8*>(dot) - host);
  if (p == 0 || n - 1 != hostLength - p) return false;
  return NamesEqualFolded(e + 1, host + p, n - 1);
}

bool IsLetterDigitHyphen(u8 c) {
  u8 lower = static_cast<u8>(c | 0x20);
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Labels of letters, digits and hyphens, none empty and none longer than DNS allows (63 octets); one
// final dot (an absolute name) is allowed.
bool LabelsWellFormed(const u8* p, i32 n) {
  const i32 kMaxLabel = 63;
  if (n > 0 && p[n - 1] == '.') --n;
  if (n <= 0) return false;
  i32 label = 0;
  for (i32 i = 0; i < n; ++i) {
    if (p[i] != '.') {
      if (!IsLetterDigitHyphen(p[i]) || ++label > kMaxLabel) return false;
    } else if (label == 0) {
      return false;
    } else {
      label = 0;
    }
  }
  return label > 0;
}

bool NameMatches(const u8* e, i32 n, const u8* host, i32 hostLength) {
  if (e[0] == '*') return WildcardMatches(e, n, host, hostLength);
  if (Contains(e, n, '*')) return false;
  return n == hostLength && NamesEqualFolded(e, host, n);
}

// Visits the GeneralNames entries; visit returns 1 to accept, -1 to refuse, 0 to go on. A malformed entry
// refuses.
template <typename Visit>
bool ScanNames(const u8* names, i32 length, Visit visit) {
  const u8* p = names;
  const u8* end = names + length;
  for (i32 count = 0; p < end && count < kMaxNames; ++count) {
    NDerElement e;
    if (!DerReadHeader(p, static_cast<i32>(end - p), &e)) return false;
    i32 r = visit(&e);
    if (r != 0) return r > 0;
    p += DerTotal(&e);
  }
  return false;
}

bool MatchName(const u8* names, i32 length, const u8* host, i32 hostLength) {
  if (Contains(host, hostLength, '*')) return false;
  return ScanNames(names, length, [&](const NDerElement* e) {
    if (e->tag != 0x82 || e->contentLength < 1 || e->contentLength > kMaxDnsName) return 0;
    return NameMatches(DerContent(e), e->contentLength, host, hostLength) ? 1 : 0;
  });
}

// An address host is matched by iPAddress entries alone: a dNSName spelling the same address is a name
// some CA vouched for as a name, not as the address.
bool MatchAddress(const u8* names, i32 length, const u8* address, i32 addressLength) {
  return ScanNames(names, length, [&](const NDerElement* e) {
    if (e->tag != 0x87) return 0;
    // Address-and-mask entries belong to name constraints; in a subjectAltName they make the list suspect.
    if (e->contentLength != 4 && e->contentLength != 16) return -1;
    return (e->contentLength == addressLength && memcmp(DerContent(e), address, static_cast<size_t>(addressLength)) == 0)
               ? 1
               : 0;
  });
}

bool ParseDecimalPart(const char* text, i32 length, u8* out) {
  if (length < 1 || length > 3) return false;
  i32 value = 0;
  for (i32 i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value > 255) return false;
  *out = static_cast<u8>(value);
  return true;
}

i32 HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last label, final dots aside, is digits or "0x" and hex digits: resolvers read such a host as an
// address in one of the older notations ("127.1", "0x7f.0.0.1", "2130706433", "127.0.0.1.").
bool EndsInNumber(const char* host, i32 n) {
  while (n > 0 && host[n - 1] == '.') --n;
  i32 start = n;
  while (start > 0 && host[start - 1] != '.') --start;
  const char* s = host + start;
  i32 m = n - start;
  if (m == 0) return false;
  if (m >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (i32 i = 2; i < m; ++i)
      if (HexValue(s[i]) < 0) return false;
    return true;
  }
  for (i32 i = 0; i < m; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A part with a leading zero is octal to some resolvers and decimal to others; it names one address only
// when both readings agree (zeros, then at most one last digit below 8).
bool QuadPartsUnambiguous(const char* text, i32 n) {
  for (i32 start = 0; start < n;) {
    i32 end = start;
    while (end < n && text[end] != '.') ++end;
    if (end - start > 1 && text[start] == '0') {
      for (i32 i = start; i < end - 1; ++i)
        if (text[i] != '0') return false;
      if (text[end - 1] > '7') return false;
    }
    start = end + 1;
  }
  return true;
}

// The address a host spells: 4 or 16 (written to out), 0 for a DNS name, -1 for text that is neither
// or that resolvers could read as another address than the one compared here. Brackets hold an IPv6
// address only, and a colon is in no DNS name.
i32 HostAddress(const char* host, i32 n, u8* out) {
  const char* text = host;
  i32 textLength = n;
  if (host[0] == '[') {
    if (n < 3 || host[n - 1] != ']') return -1;
    text = host + 1;
    textLength = n - 2;
  }
  if (text != host || memchr(text, ':', static_cast<size_t>(textLength))) return HostParseIPv6(text, textLength, out) ? 16 : -1;
  if (!EndsInNumber(text, textLength)) return 0;
  return HostParseIPv4(text, textLength, out) && QuadPartsUnambiguous(text, textLength) ? 4 : -1;
}

}  // namespace

bool DnsNameWellFormed(const u8* name, i32 length, bool wildcardAllowed) {
  if (!name || length <= 0) return false;
  if (name[0] != '*') return LabelsWellFormed(name, length);
  return wildcardAllowed && WildcardShaped(name, length) && LabelsWellFormed(name + 2, length - 2);
}

bool NamesEqualFolded(const u8* a, const u8* b, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    u8 x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<u8>(a[i] + 32) : a[i];
    u8 y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<u8>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool CertFindSubjectAltName(const u8* cert, i32 length, const u8** out, i32* outLength) {
  const u8* value;
  i32 valueLength;
  NDerElement names;
  if (!out || !outLength) return false;
  if (CertFindExtension(cert, length, kOidSubjectAltName, sizeof kOidSubjectAltName, &value, &valueLength) != 1)
    return false;
  if (!DerReadWhole(value, valueLength, 0x30, &names)) return false;
  *out = DerContent(&names);
  *outLength = names.contentLength;
  return true;
}

bool VerifyHostname(const u8* cert, i32 length, const char* host, i32 hostLength) {
  const u8* names;
  i32 namesLength;
  if (!cert || !host || hostLength <= 0) return false;
  if (!CertFindSubjectAltName(cert, length, &names, &namesLength)) return false;
  u8 address[16];
  i32 addressLength = HostAddress(host, hostLength, address);
  if (addressLength < 0) return false;
  if (addressLength > 0) return MatchAddress(names, namesLength, address, addressLength);
  return MatchName(names, namesLength, reinterpret_cast<const u8*>(host), hostLength);
}

bool HostParseIPv4(const char* text, i32 length, u8* out4) {
  if (!text || !out4 || length < 1) return false;
  i32 part = 0;
  i32 start = 0;
  for (i32 i = 0; i <= length; ++i) {
    if (i < length && text[i] != '.') continue;
    if (part == 4 || !ParseDecimalPart(text + start, i - start, out4 + part)) return false;
    ++part;
    start = i + 1;
  }
  return part == 4;
}

bool HostParseIPv6(const char* text, i32 length, u8* out16) {
  if (!text || !out16 || length < 2) return false;
  u8 bytes[16];
  i32 n = 0;
  i32 gap = -1;  // byte position of "::"
  i32 i = 0;
  if (text[0] == ':') {
    if (text[1] != ':') return false;
    gap = 0;
    i = 2;
    if (i == length) {
      memset(out16, 0, 16);
      return true;
    }
  }
  for (;;) {
    // One group, or the dotted-quad tail that runs to the end.
    i32 j = i;
    while (j < length && text[j] != ':' && text[j] != '.') ++j;
    if (j < length && text[j] == '.') {
      if (n + 4 > 16 || !HostParseIPv4(text + i, length - i, bytes + n)) return false;
      n += 4;
      break;
    }
    i32 digits = j - i;
    if (digits < 1 || digits > 4 || n + 2 > 16) return false;
    u32 value = 0;
    for (i32 k = i; k < j; ++k) {
      i32 v = HexValue(text[k]);
      if (v < 0) return false;
      value = value << 4 | static_cast<u32>(v);
    }
    bytes[n++] = static_cast<u8>(value >> 8);
    bytes[n++] = static_cast<u8>(value);
    if (j == length) break;
    // text[j] == ':'
    if (j + 1 == length) return false;  // a single ':' at the end
    if (text[j + 1] == ':') {
      if (gap >= 0) return false;
      gap = n;
      i = j + 2;
      if (i == length) break;
    } else {
      i = j + 1;
    }
  }
  if (gap < 0) {
    if (n != 16) return false;
    memcpy(out16, bytes, 16);
    return true;
  }
  memset(out16, 0, 16);
  memcpy(out16, bytes, static_cast<size_t>(gap));
  memcpy(out16 + 16 - (n - gap), bytes + gap, static_cast<size_t>(n - gap));
  return true;
}
