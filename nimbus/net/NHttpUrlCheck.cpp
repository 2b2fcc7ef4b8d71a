// The request driver's URL checks: scheme, authority, request target.
#include <string.h>

#include "NHttpClient.h"
#include "NIdna.h"
#include "NUrl.h"

namespace {

// Refuses control characters, space and DEL, so a URL cannot break the request line or add header
// lines. Bytes from 0x80 up pass, because the host may be UTF-8.
bool IsUrlText(const char* url) {
  for (const u8* c = reinterpret_cast<const u8*>(url); *c; ++c)
    if (*c <= 0x20 || *c == 0x7F) return false;
  return true;
}

// Accepts 1 to 65535. Testing the range after each digit keeps the sum from overflowing however
// many digits follow, and leading zeros are harmless: "0080" gives 80.
bool ParsePort(const char* p, const char* end, u16* port) {
  if (p == end) return false;
  u32 v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<u32>(*p - '0');
    if (v > 65535) return false;
  }
  if (v == 0) return false;
  *port = static_cast<u16>(v);
  return true;
}

bool HasHighByte(const char* p, const char* end) {
  for (; p < end; ++p)
    if (static_cast<u8>(*p) >= 0x80) return true;
  return false;
}

}  // namespace

// Splits the text after the scheme. "example.com:8080/a?b" gives host "example.com", port 8080 and
// rest "/a?b". The port stays 0 when none is written, *rest points into s, and a refusal leaves
// the host empty.
bool ParseUrlAuthority(const char* s, NString* host, u16* port, const char** rest) {
  StringRelease(host);
  *port = 0;
  const char* hostStart;
  const char* hostEnd;
  const char* after;
  bool bracketed = s[0] == '[';
  if (bracketed) {
    const char* close = strchr(s, ']');
    if (!close) return false;
    hostStart = s + 1;
    hostEnd = close;
    after = close + 1;
    if (*after && !strchr(":/?#", *after)) return false;
  } else {
    i32 n = static_cast<i32>(strcspn(s, "/?#"));
    // Neither user info nor a backslash is accepted before the path, so there is no doubt where
    // the host ends.
    if (memchr(s, '@', n) || memchr(s, '\\', n)) return false;
    const char* colon = static_cast<const char*>(memchr(s, ':', n));
    hostStart = s;
    hostEnd = colon ? colon : s + n;
    after = hostEnd;
  }
  i32 hostLength = static_cast<i32>(hostEnd - hostStart);
  if (hostLength < 1 || hostLength > 253) return false;
  const char* portEnd = after;
  if (*after == ':') {
    portEnd = after + 1 + strcspn(after + 1, "/?#");
    if (!ParsePort(after + 1, portEnd, port)) return false;
  }
  NString raw = StringFromData(hostStart, hostLength);
  if (bracketed) {
    // Only an address belongs in brackets.
    bool ok = IsIPv6Literal(StringData(&raw));
    if (!ok) StringRelease(&raw);
    *host = raw;
  } else if (HasHighByte(hostStart, hostEnd)) {
    *host = HostToAscii(&raw);
    StringRelease(&raw);
  } else {
    *host = raw;
  }
  const char* h = StringData(host);
  i32 hl = StringLength(host);
  bool ok = hl > 0;
  if (ok && !bracketed) {
    // Checked on the ASCII form, since Punycode can make a label longer than its UTF-8 bytes
    // suggested.
    ok = HostNameLengthsOk(h, hl) && !LooksLikeOtherIpNotation(h, hl);
  }
  if (!ok) {
    StringRelease(host);
    return false;
  }
  *rest = portEnd;
  return true;
}

// Drops the fragment and makes sure the target starts with a slash: "?q=1#top" becomes "/?q=1".
NString RequestTargetFrom(const char* rest) {
  if (!rest || !*rest || *rest == '#') return StringFromCStr("/");
  i32 n = static_cast<i32>(strcspn(rest, "#"));
  NString out = StringNull();
  if (*rest == '?') StringAppendChar(&out, '/');
  StringAppendData(&out, rest, n);
  return out;
}

// The scheme must be lower case. An explicit port 0 has already been refused, so 0 can only mean
// that the default applies.
bool CheckHttpUrl(const char* url, bool* https, NString* host, u16* port, const char** rest) {
  if (!url || !IsUrlText(url)) return false;
  const char* after;
  if (strncmp(url, "https://", 8) == 0) *https = true, after = url + 8;
  else if (strncmp(url, "http://", 7) == 0) *https = false, after = url + 7;
  else return false;
  if (!ParseUrlAuthority(after, host, port, rest)) return false;
  if (*port == 0) *port = *https ? 443 : 80;
  return true;
}
