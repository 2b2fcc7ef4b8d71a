/*
 * Sets up and tears down the client record and the resources it owns. Connections are released
 * only through connOps, which stays null until a transport has run, so each call checks it first.
 * Closing cascades: dropping the plain connection also closes the TLS one, and clearing an
 * identity that was in use closes the current TLS connection and the pooled ones.
 */
#include "NHttpClient.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NHttpPolicy.h"
#include "tls/NTlsClientIdentity.h"

void HttpClientInit(NHttpClient* c, NLoop* loop) {
  // Overwrites the record without releasing anything, so a client already in use must be destroyed
  // first. Only fields whose default is not zero, or whose type has its own initializer, are set
  // below.
  memset(c, 0, sizeof(*c));
  c->loop = loop;
  StringInit(&c->tlsHost);
  StringInit(&c->tlsKey);
  StringInit(&c->plainKey);
  StringInit(&c->extraHeaders);
  c->userAgent = StringFromCStr("Nimbus/1.0");
  c->maxRedirects = 5;
  CookieJarInit(&c->cookieJar);
  StringInit(&c->proxyHost);
  StringInit(&c->proxyCredentials);
  StringInit(&c->socks5Host);
  StringInit(&c->socks5User);
  StringInit(&c->socks5Password);
  StringInit(&c->socks4Host);
  StringInit(&c->socks4UserId);
  c->socks4a = 1;
  StringInit(&c->hostRemap);
  c->headerBlockLimit = 65536;
  StringInit(&c->pinnedKeys);
  HstsStoreInit(&c->hsts);
  c->sessionTickets = 1;
  c->hstsPreload = 1;
  StringInit(&c->localAddress);
  // Negative means the length is unknown, which makes HttpSendBody send a callback's body in
  // chunks; 0 would be a stated empty body.
  c->uploadLength = -1;
  c->hybridKeyShare = 1;
  c->expectWaitMs = 1000;
  BytesInit(&c->leftover);
  BytesInit(&c->clientKeyBytes);
  for (NByteArray& a : c->trustAnchors) BytesInit(&a);
}

void HttpCloseConnection(NHttpClient* c) {
  if (c->connOps) c->connOps->dropTls(c);
  StringRelease(&c->tlsHost);
  // The route key goes with the connection, so it can't match a later request once that connection
  // is gone.
  StringRelease(&c->tlsKey);
  c->tlsPort = 0;
}

void HttpDropPlainConnection(NHttpClient* c) {
  if (c->connOps) c->connOps->dropPlain(c);
  StringRelease(&c->plainKey);
  HttpCloseConnection(c);
}

void HttpClosePooled(NHttpClient* c) {
  if (c->connOps) c->connOps->closePooled(c);
}

void ClearClientIdentity(NHttpClient* c) {
  if (c->clientIdentity) {
    ClientIdentityWipe(c->clientIdentity);
    MemFree(c->clientIdentity);
    c->clientIdentity = nullptr;
  }
  // The wipe has to come before the release, while the array still holds the key bytes.
  BytesSecureClear(&c->clientKeyBytes);
  BytesRelease(&c->clientKeyBytes);
  if (!c->clientIdentityInUse) return;
  // Connections made under the identity must not serve requests made without it.
  c->clientIdentityInUse = 0;
  HttpCloseConnection(c);
  HttpClosePooled(c);
}

void HttpClientDestroy(NHttpClient* c) {
  if (c->connOps) c->connOps->destroyPool(c);
  ClearClientIdentity(c);
  if (c->altSvc) {
    AltSvcCacheDestroy(c->altSvc);
    MemFree(c->altSvc);
    c->altSvc = nullptr;
  }
  HttpDropPlainConnection(c);
  // Header lines can carry credentials, so they are wiped before release like the proxy
  // credentials, the SOCKS5 password and the leftover bytes.
  StringSecureClear(&c->extraHeaders);
  StringRelease(&c->extraHeaders);
  StringSecureClear(&c->proxyCredentials);
  StringRelease(&c->proxyCredentials);
  StringSecureClear(&c->socks5Password);
  StringRelease(&c->socks5Password);
  StringRelease(&c->userAgent);
  StringRelease(&c->proxyHost);
  StringRelease(&c->socks5Host);
  StringRelease(&c->socks5User);
  StringRelease(&c->socks4Host);
  StringRelease(&c->socks4UserId);
  StringRelease(&c->hostRemap);
  StringRelease(&c->pinnedKeys);
  StringRelease(&c->localAddress);
  BytesSecureClear(&c->leftover);
  BytesRelease(&c->leftover);
  for (NByteArray& a : c->trustAnchors) BytesRelease(&a);
  HstsStoreDestroy(&c->hsts);
  CookieJarDestroy(&c->cookieJar);
}

bool HttpSetUserAgent(NHttpClient* c, const char* text) {
  // Refused text leaves the previous user agent in place.
  if (!text || !*text || !IsHeaderText(text)) return false;
  StringAssignCStr(&c->userAgent, text);
  return true;
}

// Lines add up in one string, each given its line end here, so the caller passes a line without
// one.
bool HttpAddHeader(NHttpClient* c, const char* line) {
  if (!line || !*line || !IsHeaderText(line)) return false;
  StringAppendCStr(&c->extraHeaders, line);
  StringAppendCStr(&c->extraHeaders, "\r\n");
  return true;
}

// Created on first use and owned by the client until HttpClientDestroy. The result is null when
// memory runs out, and a later call tries again.
NAltSvcCache* GetAltSvcCache(NHttpClient* c) {
  if (!c->altSvc) {
    c->altSvc = static_cast<NAltSvcCache*>(MemAlloc(sizeof(NAltSvcCache)));
    if (c->altSvc) AltSvcCacheInit(c->altSvc);
  }
  return c->altSvc;
}

