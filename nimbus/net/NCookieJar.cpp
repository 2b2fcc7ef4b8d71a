/*
 * Stores cookies from Set-Cookie lines and builds the Cookie header for a request.
 * CookieJarSetCookie splits the line, gathers its attributes, checks them against the host and
 * connection, and then adds, replaces or removes one entry; CookieHeaderFor filters by host, path
 * and security and sorts what is left. Both purge expired cookies first, which shifts indexes, so
 * an index is valid only until the next removal. The first count entries of the array are live and
 * the rest hold empty strings. Times are seconds since 1970, and an expiry of 0 means the cookie
 * has none.
 */
#include "NCookieJar.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NHttpHeaders.h"

namespace {

// Shared registration suffixes below country and generic domains: a Domain attribute naming one of
// them would set a cookie for every site registered under it.
const char* const kPublicSuffixes[24] = {
    "co.uk",  "org.uk", "ac.uk",  "gov.uk", "co.jp",  "ne.jp",  "or.jp",  "com.au",
    "net.au", "org.au", "com.br", "com.cn", "net.cn", "org.cn", "co.nz",  "co.in",
    "co.kr",  "co.za",  "com.tw", "com.hk", "com.mx", "com.sg", "com.tr", "github.io"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Moves the two pointers inward without copying; for blank text they meet, giving an empty range.
void Trim(const char** p, const char** end) {
  while (*p < *end && IsBlank(**p)) ++*p;
  while (*end > *p && IsBlank((*end)[-1])) --*end;
}

// A colon marks IPv6; otherwise digits with exactly three dots pass as IPv4, without a check of
// the parts' values.
bool IsIpHost(const char* h) {
  if (strchr(h, ':')) return true;
  i32 dots = 0;
  for (const char* c = h; *c; ++c) {
    if (*c == '.') ++dots;
    else if (*c < '0' || *c > '9') return false;
  }
  return dots == 3;
}

// Loopback hosts count as secure even over plain HTTP. The comparison expects the lower-case form
// PrepareHost gives.
bool IsSecureContext(bool secure, const NString* host) {
  return secure || StringCompareCStr(host, "localhost") == 0 || StringCompareCStr(host, "127.0.0.1") == 0 ||
         StringCompareCStr(host, "::1") == 0 || StringCompareCStr(host, "[::1]") == 0;
}

// Matches whole path segments: "/docs" covers "/docs" and "/docs/a" but not "/docsets", while
// "/docs/" covers "/docs/a" through its own final slash. Reading request[n] is in bounds because
// the first n characters have just matched.
bool PathMatch(const char* request, const NString* cookiePath) {
  i32 n = StringLength(cookiePath);
  const char* c = StringData(cookiePath);
  if (strncmp(request, c, n) != 0) return false;
  return request[n] == 0 || (n > 0 && c[n - 1] == '/') || request[n] == '/';
}

// Lower-case host without one trailing dot: "example.com." is the same host.
NString PrepareHost(const char* host) {
  i32 n = static_cast<i32>(strlen(host));
  if (n > 1 && host[n - 1] == '.') --n;
  NString h = StringFromData(host, n);
  StringToLower(&h);
  return h;
}

// The request path up to "?" or "#"; "/" when empty.
NString RequestPath(const char* path) {
  if (!path || !*path) return StringFromCStr("/");
  i32 n = static_cast<i32>(strcspn(path, "?#"));
  return n == 0 ? StringFromCStr("/") : StringFromData(path, n);
}

// The directory of the request path: "/a/b?x" gives "/a", and "/a" gives "/". The query is cut
// first, so a slash inside it does not count.
NString DefaultPath(const char* path) {
  NString p = RequestPath(path);
  i32 last = StringFindLastChar(&p, '/');
  NString out = (StringCharAt(&p, 0) == '/' && last > 0) ? StringLeft(&p, last) : StringFromCStr("/");
  StringRelease(&p);
  return out;
}

void ClearCookie(NCookie* c) {
  StringRelease(&c->name);
  StringSecureClear(&c->value);
  StringRelease(&c->value);
  StringRelease(&c->domain);
  StringRelease(&c->path);
  c->expires = c->creation = 0;
  c->hostOnly = c->secure = c->httpOnly = 0;
}

bool BadNameChar(u8 c) { return (c < 0x20 && c != '\t') || c == 0x7F || c == ';' || c == '='; }
bool BadValueChar(u8 c) { return (c < 0x20 && c != '\t') || c == 0x7F || c == ';'; }

// The two flags tell an absent attribute from a zero one: Max-Age=0 asks for deletion, no Max-Age
// asks for nothing.
struct Attributes {
  i64 maxAge;
  bool hasMaxAge;
  i64 date;
  bool hasDate;
  NString domain;
  NString path;
  bool secure;
  bool httpOnly;
};

// Handles the text between two semicolons. Unknown names are ignored, and a later valid attribute
// replaces an earlier one of the same name.
void ReadAttribute(Attributes* a, const char* p, const char* end) {
  const char* eq = static_cast<const char*>(memchr(p, '=', end - p));
  const char* name = p;
  const char* nameEnd = eq ? eq : end;
  Trim(&name, &nameEnd);
  const char* v = eq ? eq + 1 : end;
  const char* vEnd = end;
  Trim(&v, &vEnd);
  i32 nl = static_cast<i32>(nameEnd - name), vl = static_cast<i32>(vEnd - v);
  // An overlong value costs the cookie this attribute only, not its place in the jar.
  if (vl > kCookieAttributeMax) return;
  if (TokenEqualsNoCase(name, nl, "expires")) {
    i64 t = 0;
    if (ParseCookieDate(v, vl, &t)) a->date = t, a->hasDate = true;
  } else if (TokenEqualsNoCase(name, nl, "max-age")) {
    const char* d = v;
    bool neg = d < vEnd && *d == '-';
    if (neg) ++d;
    if (d == vEnd) return;
    i64 n = 0;
    for (const char* c = d; c < vEnd; ++c) {
      if (*c < '0' || *c > '9') return;
      // Digits stop adding up once n reaches 100000000000, so n stays below 10^12 and cannot
      // overflow; the remaining characters are still checked to be digits.
      if (n < 100000000000ll) n = n * 10 + (*c - '0');
    }
    a->maxAge = neg ? -n : n;
    a->hasMaxAge = true;
  } else if (TokenEqualsNoCase(name, nl, "domain")) {
    // ".example.com" and "example.com" mean the same. An empty value discards an earlier Domain
    // and makes the cookie host-only again.
    if (vl > 0 && *v == '.') ++v, --vl;
    StringRelease(&a->domain);
    if (vl > 0) {
      a->domain = StringFromData(v, vl);
      StringToLower(&a->domain);
    }
  } else if (TokenEqualsNoCase(name, nl, "path")) {
    if (vl > 0 && *v == '/') {
      StringRelease(&a->path);
      a->path = StringFromData(v, vl);
    }
  } else if (TokenEqualsNoCase(name, nl, "secure")) {
    a->secure = true;
  } else if (TokenEqualsNoCase(name, nl, "httponly")) {
    a->httpOnly = true;
  }
}

// The domain must not be empty, which the caller ensures. It needs a dot inside it, so "com" is
// refused, must not be a listed shared suffix, and must be the host itself or a parent of it.
bool DomainAllowed(const NString* domain, const NString* host) {
  const char* d = StringData(domain);
  i32 n = StringLength(domain);
  if (d[0] == '.' || d[n - 1] == '.') return false;
  if (!memchr(d + 1, '.', n > 2 ? n - 2 : 0)) return false;
  for (const char* s : kPublicSuffixes)
    if (strcmp(d, s) == 0) return false;
  return DomainMatch(StringData(host), d);
}

// A secure cookie of the same name that an insecure answer would shadow.
bool ShadowsSecure(const NCookieJar* jar, const NString* name, const NString* domain, const NString* path, i64 now) {
  for (i32 i = 0; i < jar->count; ++i) {
    const NCookie& c = jar->cookies[i];
    // Expired cookies are skipped here because this check runs before the jar is purged.
    if (!c.secure || !StringEquals(&c.name, name) || (c.expires != 0 && c.expires <= now)) continue;
    // Either domain may be the parent: a secure cookie of example.com is protected from one for
    // a.example.com, and the reverse.
    bool dm = DomainMatch(StringData(&c.domain), StringData(domain)) ||
              DomainMatch(StringData(domain), StringData(&c.domain));
    // The new path must lie under the secure cookie's: a secure cookie at "/login" blocks a new
    // one at "/login/x" but not one at "/".
    if (dm && PathMatch(StringData(path), &c.path)) return true;
  }
  return false;
}

// Keeps one domain from holding more than its share: its oldest cookie goes.
void EnforceDomainCap(NCookieJar* jar, const NString* domain) {
  i32 count = 0, oldest = -1;
  for (i32 i = 0; i < jar->count; ++i) {
    if (!StringEquals(&jar->cookies[i].domain, domain)) continue;
    ++count;
    if (oldest < 0 || jar->cookies[i].creation < jar->cookies[oldest].creation) oldest = i;
  }
  // Removes at the limit rather than past it, leaving room for the cookie the caller is about to
  // add.
  if (count >= kCookiePerDomainMax) CookieJarRemoveAt(jar, oldest);
}

}  // namespace

void CookieJarInit(NCookieJar* jar) {
  jar->cookies = nullptr;
  jar->count = 0;
  jar->lastCreation = 0;
}

void CookieJarDestroy(NCookieJar* jar) {
  if (jar->cookies) {
    for (i32 i = 0; i < kCookieJarCapacity; ++i) ClearCookie(&jar->cookies[i]);
    MemFree(jar->cookies);
  }
  CookieJarInit(jar);
}

bool HasPrefixNoCase(const NString* s, const char* prefix) {
  return HeaderNameIs(StringData(s), StringLength(s), prefix);
}

// The dot check keeps matches on label boundaries: "a.example.com" matches "example.com",
// "badexample.com" does not. IP addresses match only when equal. Case counts, so both sides must
// already be lower-case.
bool DomainMatch(const char* host, const char* domain) {
  if (!host || !domain) return false;
  if (strcmp(host, domain) == 0) return true;
  size_t hn = strlen(host), dn = strlen(domain);
  if (hn <= dn || host[hn - dn - 1] != '.' || strcmp(host + hn - dn, domain) != 0) return false;
  return !IsIpHost(host);
}

// Name, domain and path identify a cookie; hostOnly does not, so a host-only cookie and a domain
// cookie with the same three replace each other.
i32 CookieJarFind(const NCookieJar* jar, const NString* name, const NString* domain, const NString* path) {
  for (i32 i = 0; i < jar->count; ++i) {
    const NCookie& c = jar->cookies[i];
    if (StringEquals(&c.name, name) && StringEquals(&c.domain, domain) && StringEquals(&c.path, path)) return i;
  }
  return -1;
}

// An index out of range is ignored, which CookieJarSetCookie relies on when the cookie to remove
// was not found.
void CookieJarRemoveAt(NCookieJar* jar, i32 index) {
  if (index < 0 || index >= jar->count) return;
  ClearCookie(&jar->cookies[index]);
  memmove(&jar->cookies[index], &jar->cookies[index + 1], sizeof(NCookie) * (jar->count - index - 1));
  --jar->count;
  NCookie* last = &jar->cookies[jar->count];
  // After the move this slot still refers to the strings of the entry before it. They are reset
  // without a release, since releasing them would free strings that are in use.
  StringInit(&last->name);
  StringInit(&last->value);
  StringInit(&last->domain);
  StringInit(&last->path);
}

void CookieJarPurgeExpired(NCookieJar* jar, i64 now) {
  // Runs backwards so that a removal shifts only entries already looked at.
  for (i32 i = jar->count - 1; i >= 0; --i)
    if (jar->cookies[i].expires != 0 && jar->cookies[i].expires <= now) CookieJarRemoveAt(jar, i);
}

// The returned slot is already counted, so the caller must fill it. The array is allocated once at
// full capacity; when full, the oldest cookie of any domain makes way. Returns -1 when memory runs
// out.
i32 CookieJarAllocSlot(NCookieJar* jar) {
  if (!jar->cookies) {
    jar->cookies = static_cast<NCookie*>(MemCalloc(kCookieJarCapacity, sizeof(NCookie)));
    if (!jar->cookies) return -1;
    for (i32 i = 0; i < kCookieJarCapacity; ++i) ClearCookie(&jar->cookies[i]);
  }
  if (jar->count < kCookieJarCapacity) return jar->count++;
  i32 oldest = 0;
  for (i32 i = 1; i < jar->count; ++i)
    if (jar->cookies[i].creation < jar->cookies[oldest].creation) oldest = i;
  CookieJarRemoveAt(jar, oldest);
  return jar->count++;
}

// True when a cookie was stored or an existing one removed; false for a malformed or refused line,
// a removal that found nothing, or no memory.
bool CookieJarSetCookie(NCookieJar* jar, const char* setCookie, const char* host, const char* path, bool secure,
                        i64 now) {
  if (!setCookie || !host || !*host) return false;
  const char* end = setCookie + strlen(setCookie);
  const char* pairEnd = static_cast<const char*>(memchr(setCookie, ';', end - setCookie));
  if (!pairEnd) pairEnd = end;
  // Looked for only before the first semicolon, so "a; Path=/" is refused instead of yielding the
  // name "a; Path".
  const char* eq = static_cast<const char*>(memchr(setCookie, '=', pairEnd - setCookie));
  if (!eq) return false;
  const char* n = setCookie;
  const char* nEnd = eq;
  const char* v = eq + 1;
  const char* vEnd = pairEnd;
  Trim(&n, &nEnd);
  Trim(&v, &vEnd);
  if (n == nEnd || (nEnd - n) + (vEnd - v) > kCookieNameValueMax) return false;
  for (const char* c = n; c < nEnd; ++c)
    if (BadNameChar(static_cast<u8>(*c))) return false;
  for (const char* c = v; c < vEnd; ++c)
    if (BadValueChar(static_cast<u8>(*c))) return false;

  Attributes a = {};
  StringInit(&a.domain);
  StringInit(&a.path);
  // p stands on a semicolon, or at the end when there are no attributes. "id=7; Path=/; Secure"
  // passes " Path=/" and then " Secure"; ReadAttribute trims them.
  for (const char* p = pairEnd; p < end;) {
    const char* next = static_cast<const char*>(memchr(p + 1, ';', end - p - 1));
    if (!next) next = end;
    ReadAttribute(&a, p + 1, next);
    p = next;
  }
  bool remove = false;
  i64 expires = 0;
  // Max-Age wins over Expires wherever each stands in the line.
  if (a.hasMaxAge) {
    if (a.maxAge <= 0) remove = true;
    else expires = now > INT64_MAX - a.maxAge ? INT64_MAX : now + a.maxAge;
  } else if (a.hasDate) {
    if (a.date <= now) remove = true;
    else expires = a.date;
  }

  NString name = StringFromData(n, static_cast<i32>(nEnd - n));
  NString h = PrepareHost(host);
  NString domain = StringNull();
  NString cookiePath = StringIsEmpty(&a.path) ? DefaultPath(path) : StringCopy(&a.path);
  bool hostOnly = StringIsEmpty(&a.domain);
  bool secureContext = IsSecureContext(secure, &h);
  bool ok = true;
  if (!hostOnly) {
    ok = DomainAllowed(&a.domain, &h);
    domain = StringCopy(&a.domain);
  } else {
    domain = StringCopy(&h);
  }
  if (ok && a.secure && !secureContext) ok = false;
  if (ok && HasPrefixNoCase(&name, "__secure-") && !(a.secure && secureContext)) ok = false;
  if (ok && HasPrefixNoCase(&name, "__host-") &&
      !(a.secure && secureContext && hostOnly && StringCompareCStr(&cookiePath, "/") == 0))
    ok = false;
  // Must precede any change to the jar, so a refused cookie leaves the existing ones untouched.
  if (ok && !secureContext && ShadowsSecure(jar, &name, &domain, &cookiePath, now)) ok = false;
  if (ok) {
    // Purging before the lookup keeps found valid, and an expired cookie is not treated as the one
    // being replaced.
    CookieJarPurgeExpired(jar, now);
    i32 found = CookieJarFind(jar, &name, &domain, &cookiePath);
    if (remove) {
      ok = found >= 0;
      CookieJarRemoveAt(jar, found);
    } else {
      i64 creation = 0;
      if (found >= 0) {
        // A replacement keeps its creation number, and with it its place in the header and in the
        // eviction order.
        creation = jar->cookies[found].creation;
      } else {
        // May remove an entry and shift the others, so it comes before the slot is chosen.
        EnforceDomainCap(jar, &domain);
        found = CookieJarAllocSlot(jar);
        // A counter rather than a time, so cookies set within the same second still have an order.
        creation = ++jar->lastCreation;
      }
      if (found < 0) {
        ok = false;
      } else {
        NCookie* c = &jar->cookies[found];
        ClearCookie(c);
        c->name = StringCopy(&name);
        c->value = StringFromData(v, static_cast<i32>(vEnd - v));
        c->domain = StringCopy(&domain);
        c->path = StringCopy(&cookiePath);
        c->expires = expires;
        c->creation = creation;
        c->hostOnly = hostOnly;
        c->secure = a.secure;
        c->httpOnly = a.httpOnly;
      }
    }
  }
  StringRelease(&name);
  StringRelease(&h);
  StringRelease(&domain);
  StringRelease(&cookiePath);
  StringRelease(&a.domain);
  StringRelease(&a.path);
  return ok;
}

void CookieHeaderFor(NCookieJar* jar, NString* out, const char* host, const char* path, bool secure, i64 now) {
  // Emptied before the early return, so out never keeps an older header when nothing matches.
  StringSecureClear(out);
  if (!host || jar->count == 0) return;
  CookieJarPurgeExpired(jar, now);
  NString h = PrepareHost(host);
  NString req = RequestPath(path);
  bool secureContext = IsSecureContext(secure, &h);
  i32 picked[kCookieJarCapacity];
  i32 n = 0;
  for (i32 i = 0; i < jar->count; ++i) {
    const NCookie& c = jar->cookies[i];
    // A host-only cookie needs the exact host; the others also go to subdomains.
    bool domainOk = c.hostOnly ? StringEquals(&c.domain, &h) : DomainMatch(StringData(&h), StringData(&c.domain));
    if (!domainOk || !PathMatch(StringData(&req), &c.path) || (c.secure && !secureContext)) continue;
    // Insertion sort: longer paths first, then older cookies first.
    i32 k = n++;
    while (k > 0) {
      const NCookie& p = jar->cookies[picked[k - 1]];
      i32 pl = StringLength(&p.path), cl = StringLength(&c.path);
      if (pl > cl || (pl == cl && p.creation <= c.creation)) break;
      picked[k] = picked[k - 1];
      --k;
    }
    picked[k] = i;
  }
  for (i32 i = 0; i < n; ++i) {
    const NCookie& c = jar->cookies[picked[i]];
    if (i > 0) StringAppendCStr(out, "; ");
    StringAppend(out, &c.name);
    StringAppendChar(out, '=');
    StringAppend(out, &c.value);
  }
  StringRelease(&h);
  StringRelease(&req);
}

namespace {

// The colon, 0x3A, falls between the ranges, so "08:49:37" stays one token, while the hyphen
// splits "06-Nov-94" into three.
bool IsDelimiter(u8 c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 or 2 digits; returns the count.
i32 ReadDigits(const char* p, const char* end, i32 maxDigits, i32* value) {
  i32 n = 0, v = 0;
  while (p + n < end && n < maxDigits && Digit(p[n])) v = v * 10 + (p[n] - '0'), ++n;
  *value = v;
  return n;
}

// Accepts one or two digits per part and checks no ranges; ParseCookieDate does that. Text after
// the seconds is allowed, but not a third digit: "10:20:305" fails.
bool ParseTime(const char* p, const char* end, i32* h, i32* m, i32* s) {
  i32 n = ReadDigits(p, end, 2, h);
  if (n == 0 || p + n >= end || p[n] != ':') return false;
  p += n + 1;
  n = ReadDigits(p, end, 2, m);
  if (n == 0 || p + n >= end || p[n] != ':') return false;
  p += n + 1;
  n = ReadDigits(p, end, 2, s);
  return n > 0 && (p + n == end || !Digit(p[n]));
}

// Days since 1 January 1970. Years are counted from March, which puts the leap day last. For
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 =
// 0.
i64 DaysFromCivil(i64 y, i32 m, i32 d) {
  y -= m <= 2;
  i64 era = (y >= 0 ? y : y - 399) / 400;
  i64 yoe = y - era * 400;
  i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Takes tokens in order and gives each to the first field still missing that it fits; others, such
// as the weekday or "GMT", are dropped. In "06 Nov 94" the first number becomes the day and the
// second the year. out is written only on success.
bool ParseCookieDate(const char* text, i32 length, i64* out) {
  static const char* const kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  i32 hh = 0, mm = 0, ss = 0, day = 0, month = 0, year = 0;
  const char* end = text + length;
  const char* p = text;
  while (p < end) {
    while (p < end && IsDelimiter(static_cast<u8>(*p))) ++p;
    const char* t = p;
    while (p < end && !IsDelimiter(static_cast<u8>(*p))) ++p;
    if (t == p) continue;
    i32 v = 0, n = 0;
    if (!haveTime && ParseTime(t, p, &hh, &mm, &ss)) {
      haveTime = true;
    } else if (!haveDay && (n = ReadDigits(t, p, 2, &v)) > 0 && (t + n == p || !Digit(t[n]))) {
      day = v, haveDay = true;
    } else if (!haveMonth && p - t >= 3) {
      // Setting bit 0x20 lower-cases letters. Only three characters are compared, so "November"
      // matches "nov", entry 10, as month 11.
      char m3[3] = {static_cast<char>(t[0] | 0x20), static_cast<char>(t[1] | 0x20), static_cast<char>(t[2] | 0x20)};
      for (i32 i = 0; i < 12 && !haveMonth; ++i)
        if (memcmp(kMonths + 3 * i, m3, 3) == 0) month = i + 1, haveMonth = true;
      // A four-digit year ahead of the month lands in this branch because of its length, so the
      // year test is needed here as well.
      if (!haveMonth && !haveYear && (n = ReadDigits(t, p, 4, &v)) >= 2 && (t + n == p || !Digit(t[n])))
        year = v, haveYear = true;
    } else if (!haveYear && (n = ReadDigits(t, p, 4, &v)) >= 2 && (t + n == p || !Digit(t[n]))) {
      year = v, haveYear = true;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
  // Two-digit years span 1970 to 2069: 94 becomes 1994 and 69 becomes 2069.
  if (year >= 70 && year <= 99) year += 1900;
  else if (year >= 0 && year <= 69) year += 2000;
  static const i32 kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, so the leap test has to follow. month is 1 to 12 here,
  // as it was set from a match in kMonths.
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  if (year < 1601 || hh > 23 || mm > 59 || ss > 59) return false;
  *out = DaysFromCivil(year, month, day) * 86400 + hh * 3600 + mm * 60 + ss;
  return true;
}
