/*
 * Sends requests through the plain or the TLS transport, whichever the URL calls for. HttpPerform
 * loops over RunHop: a hop checks its URL, may be raised to https by HSTS and is sent, then the
 * loop decides whether to follow the Location. HttpPost and HttpPostTls do not follow redirects.
 * Settings for the running call travel on the client (deadline, upload length, extra headers), so
 * they are put back before the call returns.
 */
#include "NHttpClient.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NHttpPlain.h"
#include "NHttpPolicy.h"

bool HttpGet(NHttpClient* c, const char* url, NHttpResponse* r, i32 timeoutMs) {
  return HttpPerform(c, "GET", url, nullptr, 0, nullptr, nullptr, -1, nullptr, r, timeoutMs);
}

namespace {

// The call's one deadline: redirects, slow drips and retries all spend from it.
struct DeadlineScope {
  NHttpClient* client;
  u64 saved;
  DeadlineScope(NHttpClient* c, i32 timeoutMs) : client(c), saved(c->deadlineMs) {
    // Only the outermost scope starts the clock: HttpPostTls called from HttpPost finds a deadline
    // already set and leaves it alone. A timeout of zero or less sets none.
    if (timeoutMs > 0 && saved == 0) c->deadlineMs = MonotonicMs() + static_cast<u64>(timeoutMs);
  }
  ~DeadlineScope() { client->deadlineMs = saved; }
};

// Checks a hop's URL and applies HSTS; *url may be replaced by its https form.
bool CheckHop(NHttpClient* c, NString* url, bool* https) {
  NString host = StringNull();
  u16 port = 0;
  const char* rest = nullptr;
  bool ok = CheckHttpUrl(StringData(url), https, &host, &port, &rest);
  // An http URL of a known HSTS host is rewritten before anything is sent; the old string goes
  // only after UpgradeToHttps has read it.
  if (ok && !*https && IsHstsHost(c, StringData(&host))) {
    NString upgraded = UpgradeToHttps(StringData(url));
    StringRelease(url);
    *url = upgraded;
    *https = true;
  }
  StringRelease(&host);
  return ok;
}

}  // namespace

bool HttpPost(NHttpClient* c, const char* url, const void* body, i32 bodyLength, const char* contentType,
              NHttpResponse* r, i32 timeoutMs) {
  if (!c->loop || !url) return false;
  DeadlineScope deadline(c, timeoutMs);
  NString u = StringFromCStr(url);
  bool https = false;
  bool ok = CheckHop(c, &u, &https);
  if (bodyLength < 0) bodyLength = 0;
  bool result;
  // A URL that failed the check also takes the plain path, where ParseProxyTarget checks it again
  // and refuses it.
  if (ok && https) {
    result = HttpPostTls(c, StringData(&u), body, bodyLength, contentType, r, timeoutMs);
  } else {
    HttpResponseReset(r);
    result = HttpRequestPlain(c, "POST", StringData(&u), body, bodyLength, nullptr, nullptr, contentType, r, timeoutMs);
  }
  StringRelease(&u);
  return result;
}

bool HttpPostTls(NHttpClient* c, const char* url, const void* body, i32 bodyLength, const char* contentType,
                 NHttpResponse* r, i32 timeoutMs) {
  DeadlineScope deadline(c, timeoutMs);
  return HttpRequestTls(c, "POST", url, body, bodyLength < 0 ? 0 : bodyLength, nullptr, nullptr, contentType, r,
                        timeoutMs);
}

namespace {

// What one hop sends. The pointers are borrowed from the caller, so they must stay valid until
// HttpPerform returns.
struct Hop {
  const char* method;
  const void* body;
  i32 bodyLength;
  NHttpUploadRead upload;
  void* uploadUser;
  i64 uploadLength;
  const char* contentType;
};

bool RunHop(NHttpClient* c, const Hop& h, NString* url, NHttpResponse* r, i32 timeoutMs) {
  HttpResponseReset(r);
  bool https = false;
  bool ok = CheckHop(c, url, &https);
  // Tested after CheckHop, so an http URL that HSTS has raised to https still passes.
  if (c->httpsOnly && !(ok && https)) {
    c->lastError = kHttpErrUrl;
    return false;
  }
  const char* type = h.contentType && *h.contentType ? h.contentType : nullptr;
  if (c->tlsProxyMode && !StringIsEmpty(&c->proxyHost) && StringIsEmpty(&c->socks5Host)) {
    // A TLS proxy carries plain-http requests with in-memory bodies only.
    if (!ok) return false;
    if (https || h.upload) {
      c->lastError = kHttpErrConnect;
      return false;
    }
    return HttpRequestViaTlsProxy(c, h.method, StringData(url), h.body, h.bodyLength, type, r, timeoutMs);
  }
  // The transports read the upload length from the client, not from an argument. It returns to -1
  // (unknown) afterwards, so a later request does not inherit it.
  c->uploadLength = h.uploadLength;
  bool result = https ? HttpRequestTls(c, h.method, StringData(url), h.body, h.bodyLength, h.upload, h.uploadUser,
                                       type, r, timeoutMs)
                      : HttpRequestPlain(c, h.method, StringData(url), h.body, h.bodyLength, h.upload, h.uploadUser,
                                         type, r, timeoutMs);
  c->uploadLength = -1;
  return result;
}

bool IsRedirect(i32 status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool HttpPerform(NHttpClient* c, const char* method, const char* url, const void* body, i32 bodyLength,
                 NHttpUploadRead upload, void* uploadUser, i64 uploadLength, const char* contentType,
                 NHttpResponse* r, i32 timeoutMs) {
  if (!c->loop || !method || !url || (body && bodyLength < 0)) return false;
  if (c->maxRedirects < 0) return true;
  DeadlineScope deadline(c, timeoutMs);
  NHttpRedirectPolicy policy;
  // The policy points at the client's own header string, so a copy is kept here and handed back to
  // the client after the loop.
  policy.extraHeaders = &c->extraHeaders;
  policy.saved = StringCopy(&c->extraHeaders);
  policy.keepCredentials = c->keepCredentialsOnRedirect;
  Hop hop = {method, body, bodyLength, upload, uploadUser, uploadLength, contentType};
  NString current = StringFromCStr(url);
  i32 followed = 0;
  i32 redirectMs = 0;
  bool result = false;
  for (;;) {
    // RunHop may replace current by its https form, and a relative Location is then resolved
    // against that form.
    if (!RunHop(c, hop, &current, r, timeoutMs)) {
      result = false;
      break;
    }
    r->redirectCount = followed;
    r->redirectMs = redirectMs;
    result = true;
    // Stopping here still counts as success: the caller gets the redirect response itself. With
    // maxRedirects at 2, the third response is returned whatever its status.
    if (!IsRedirect(r->status) || StringIsEmpty(&r->location) || r->locationCut || followed >= c->maxRedirects)
      break;
    bool rewind = r->status == 301 || r->status == 302 || r->status == 303;
    if (!rewind && hop.upload) break;  // a streamed body cannot be read a second time
    NString next = ResolveRedirectUrl(StringData(&current), StringData(&r->location));
    if (StringIsEmpty(&next)) {
      StringRelease(&next);
      break;
    }
    if (c->httpsOnly && strncmp(StringData(&next), "https://", 8) != 0) {
      c->lastError = kHttpErrUrl;
      result = false;
      StringRelease(&next);
      break;
    }
    if (!ApplyRedirectPolicy(&policy, StringData(&current), StringData(&next))) {
      StringRelease(&next);
      break;
    }
    // After 301, 302 or 303 the next hop is a GET with no body; 307 and 308 repeat the method and
    // body unchanged.
    if (rewind) hop = {"GET", nullptr, 0, nullptr, nullptr, -1, nullptr};
    StringRelease(&current);
    current = next;
    ++followed;
    // Sums the hops already left behind: after redirects of 40 and 60 ms, the final response shows
    // redirectMs 100 and redirectCount 2.
    redirectMs += r->totalMs;
  }
  StringRelease(&current);
  StringSecureClear(&c->extraHeaders);
  StringRelease(&c->extraHeaders);
  c->extraHeaders = policy.saved;
  return result;
}
