/*
 * Turns a Location value into an absolute http or https URL, then compares the origins of the old
 * and new URL to refuse the hop or to strip credentials from the client's own header block. HSTS
 * works through the client's store: a response's max-age is written there, host lookups read it
 * back, and a plain URL can then be rewritten to https. Set-Cookie lines go from the raw response
 * headers to the cookie jar. The remaining checks scan text before it becomes part of a request
 * head.
 */
#include "NHttpPolicy.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"
#include "NUrl.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Scheme, host (lower case) and port of a URL that passes the driver's check.
struct Origin {
  bool https;
  NString host;
  u16 port;
};

bool ReadOrigin(const char* url, Origin* o) {
  const char* rest = nullptr;
  StringInit(&o->host);
  return CheckHttpUrl(url, &o->https, &o->host, &o->port, &rest);
}

bool IsCredentialLine(const char* line, i32 n) {
  return HeaderNameIs(line, n, "authorization:") || HeaderNameIs(line, n, "cookie:") ||
         HeaderNameIs(line, n, "proxy-authorization:");
}

// Removes the credential lines of the block, keeping every other line with its line end.
void StripCredentials(NString* block) {
  // The kept lines are gathered in a new string, so the old buffer, which still holds the
  // credentials, can be wiped before it is released.
  NString kept = StringNull();
  const char* b = StringData(block);
  i32 n = StringLength(block);
  for (i32 pos = 0; pos < n;) {
    const char* nl = static_cast<const char*>(memchr(b + pos, '\n', n - pos));
    // A last line without a line feed runs to the end of the block.
    i32 end = nl ? static_cast<i32>(nl - b) + 1 : n;
    if (!IsCredentialLine(b + pos, end - pos)) StringAppendData(&kept, b + pos, end - pos);
    pos = end;
  }
  StringSecureClear(block);
  StringRelease(block);
  *block = kept;
}

}  // namespace

NString ResolveRedirectUrl(const char* currentUrl, const char* location) {
  if (!currentUrl || !location) return StringNull();
  NString resolved = ResolveUrlReference(currentUrl, location);
  NUrlParts p;
  UrlPartsInit(&p);
  SplitUrl(StringData(&resolved), &p);
  StringRelease(&resolved);
  NString out = StringNull();
  StringToLower(&p.scheme);
  // A null string tells the caller there is no usable target, as for "mailto:x", which has neither
  // an accepted scheme nor an authority.
  bool ok = (StringCompareCStr(&p.scheme, "https") == 0 || StringCompareCStr(&p.scheme, "http") == 0) &&
            p.hasAuthority && !StringIsEmpty(&p.authority);
  if (ok) {
    if (StringIsEmpty(&p.path)) StringAssignCStr(&p.path, "/");
    p.hasFragment = 0;
    StringRelease(&p.fragment);
    out = ComposeUrl(&p);
  }
  UrlPartsRelease(&p);
  return out;
}

bool ApplyRedirectPolicy(NHttpRedirectPolicy* policy, const char* currentUrl, const char* newUrl) {
  Origin from, to;
  bool ok = ReadOrigin(currentUrl, &from) && ReadOrigin(newUrl, &to);
  // A hop from https to http is refused outright, even with keepCredentials set.
  if (ok && from.https && !to.https) ok = false;
  if (ok) {
    StringToLower(&from.host);
    StringToLower(&to.host);
    bool changed = from.https != to.https || from.port != to.port || !StringEquals(&from.host, &to.host);
    // The block itself is edited, so later hops lack these lines too, even back at the first host.
    // A move from http to https on one host also counts as a change.
    if (changed && !policy->keepCredentials) StripCredentials(policy->extraHeaders);
  }
  StringRelease(&from.host);
  StringRelease(&to.host);
  return ok;
}

bool IsHstsHost(const NHttpClient* client, const char* host) {
  if (!host || !*host) return false;
  if (client->hstsPreload && HstsPreloadMatch(host)) return true;
  return HstsStoreMatch(&client->hsts, host, NowUnixSeconds());
}

NString UpgradeToHttps(const char* url) {
  if (!url) return StringNull();
  const char* p = url;
  if (strlen(p) >= 7 && HeaderNameIs(p, 7, "http://")) p += 7;
  i32 authority = static_cast<i32>(strcspn(p, "/?#"));
  i32 keep = authority;
  if (authority > 3 && memcmp(p + authority - 3, ":80", 3) == 0) keep -= 3;
  NString out = StringFromCStr("https://");
  StringAppendData(&out, p, keep);
  StringAppendCStr(&out, p + authority);
  return out;
}

void HstsStoreFromResponse(NHttpClient* client, const char* host, i64 maxAge, bool includeSubdomains) {
  // Zero passes on to the store; a negative age stops here, before the cast to u64 could make it
  // huge.
  if (!host || !*host || maxAge < 0) return;
  if (maxAge > 3153600000ll) maxAge = 3153600000ll;
  HstsStoreAdd(&client->hsts, host, static_cast<u64>(maxAge), includeSubdomains, NowUnixSeconds());
}

void StoreResponseCookies(NHttpClient* client, const NHttpResponse* r, const char* host, const char* path,
                          bool secure) {
  if (!client->cookies || !host || !*host) return;
  i64 now = NowUnixSeconds();
  const char* b = StringData(&r->rawHeaders);
  i32 n = StringLength(&r->rawHeaders);
  for (i32 pos = 0; pos < n;) {
    // ReadHead stores the block without its final CR LF, so the last line ends at n.
    i32 end = pos;
    while (end < n && !(b[end] == '\r' && end + 1 < n && b[end + 1] == '\n')) ++end;
    if (HeaderNameIs(b + pos, end - pos, "set-cookie:")) {
      const char* v = b + pos + 11;
      while (v < b + end && (*v == ' ' || *v == '\t')) ++v;
      NString value = StringFromData(v, static_cast<i32>(b + end - v));
      CookieJarSetCookie(&client->cookieJar, StringData(&value), host, path, secure, now);
      StringSecureClear(&value);
      StringRelease(&value);
    }
    pos = end + 2;
  }
}

bool IsHttpToken(const char* method, const char* contentType) {
  if (!method || !*method) return false;
  // The loop stops at the terminator, which strchr would otherwise find and accept.
  for (const char* c = method; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              strchr("!#$%&'*+-.^_`|~", *c) != nullptr;
    if (!ok) return false;
  }
  return !contentType || IsHeaderText(contentType);
}

bool IsHeaderText(const char* text) {
  // Read as unsigned, bytes from 0x80 up pass. CR and LF fail, so the text cannot start another
  // header line.
  for (const u8* c = reinterpret_cast<const u8*>(text); *c; ++c)
    if ((*c < 0x20 && *c != '\t') || *c == 0x7F) return false;
  return true;
}

bool HasHeaderLine(const NString* block, const char* name) {
  if (!block || StringIsEmpty(block)) return false;
  size_t nn = strlen(name);
  const char* b = StringData(block);
  const char* end = b + StringLength(block);
  for (const char* line = b; line < end;) {
    const char* nl = static_cast<const char*>(memchr(line, '\n', end - line));
    const char* lineEnd = nl ? nl : end;
    if (static_cast<size_t>(lineEnd - line) >= nn) {
      // Only the block's side is lowered, so a name with capitals never matches. It is a prefix
      // test: without its colon, "cookie" would also match "cookie2:".
      size_t i = 0;
      while (i < nn && Lower(line[i]) == name[i]) ++i;
      if (i == nn) return true;
    }
    line = nl ? nl + 1 : end;
  }
  return nn == 0;
}
