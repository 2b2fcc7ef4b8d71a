// The web shell's URL rules, free of the OS: which page may use the bridge, and the start page's URL.
#include <string.h>

#include "NClasses/NPercentEncode.h"
#include "NWebShell.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Text that ends before the prefix does fails at its terminator, so nothing past its end is read.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (Lower(*text) != Lower(*prefix)) return false;
  return true;
}

// The part of a URL that names the page: everything before "?" or "#".
size_t PageLength(const char* url) {
  size_t n = 0;
  while (url[n] && url[n] != '?' && url[n] != '#') ++n;
  return n;
}

}  // namespace

bool IsTrustedUrl(const char* url) {
  if (!url || !*url) return true;
  static const char* const kLocalSchemes[] = {"about:blank", "file:", "app:", "zephra:", "nimbus:"};
  for (const char* scheme : kLocalSchemes)
    if (StartsWithNoCase(url, scheme)) return true;
  const char* p;
  if (StartsWithNoCase(url, "http://")) p = url + 7;
  else if (StartsWithNoCase(url, "https://")) p = url + 8;
  else return false;
  const char* end = p;
  while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
  if (end == p) return false;
  // An "@" would make the text before it user info and put the real host after it. Spaces, control
  // characters and backslashes are refused in the same pass.
  for (const char* q = p; q < end; ++q) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '@' || c == '\\' || c == 0x7F || c <= 0x20) return false;
  }
  const char* hostEnd;
  // Colons inside the brackets of an IPv6 address do not start a port, so the host runs through
  // the closing bracket.
  if (*p == '[') {
    hostEnd = p;
    while (hostEnd < end && *hostEnd != ']') ++hostEnd;
    if (hostEnd == end) return false;
    ++hostEnd;
  } else {
    hostEnd = p;
    while (hostEnd < end && *hostEnd != ':') ++hostEnd;
  }
  if (hostEnd < end) {
    if (*hostEnd != ':') return false;
    const char* digits = hostEnd + 1;
    // "localhost:8080" gives count 4 and port 8080, while "localhost:" gives 0 and is refused. At
    // most five digits keep port below 100000, far from overflowing a u32.
    i32 count = i32(end - digits);
    if (count < 1 || count > 5) return false;
    u32 port = 0;
    for (const char* q = digits; q < end; ++q) {
      if (*q < '0' || *q > '9') return false;
      port = port * 10 + u32(*q - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  size_t hostLength = size_t(hostEnd - p);
  static const char* const kLocalHosts[] = {"127.0.0.1", "localhost", "[::1]"};
  // The lengths must match too, or "localhost.example" would pass by its prefix.
  for (const char* host : kLocalHosts)
    if (hostLength == strlen(host) && StartsWithNoCase(p, host)) return true;
  return false;
}

bool IsSamePage(const char* ownPage, const char* url) {
  if (!ownPage || !url || !*ownPage) return false;
  size_t a = PageLength(ownPage), b = PageLength(url);
  if (a != b) return false;
  for (size_t i = 0; i < a; ++i)
    if (Lower(ownPage[i]) != Lower(url[i])) return false;
  return true;
}

NString StartPageUrl(const char* path, u64 stamp) {
  NString url = StringFromCStr("file:///");
  NString forward = StringFromCStr(path ? path : "");
  // The text is made unique before it is changed in place. If that fails, p stays null and the
  // backslashes are percent-encoded instead of turned.
  char* p = StringLength(&forward) > 0 && StringMakeUnique(&forward) ? StringChars(&forward) : nullptr;
  for (i32 i = 0; p && i < StringLength(&forward); ++i) {
    if (p[i] == '\\') p[i] = '/';
  }
  PercentEncodeAppend(&url, StringData(&forward), "/:");
  StringRelease(&forward);
  NString suffix = StringNull();
  // IsSamePage stops at the "?", so a URL with another stamp still names the same page.
  StringFormat(&suffix, "?v=%llu", (unsigned long long)stamp);
  StringAppend(&url, &suffix);
  StringRelease(&suffix);
  return url;
}
