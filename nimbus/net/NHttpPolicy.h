// Rules the request paths share: redirect targets and the credential policy, HSTS decisions, the
// hand-over of Set-Cookie lines, and token checks on methods, content types and header lines.
#pragma once
#include "NClasses/NString.h"

struct NHttpClient;
struct NHttpResponse;

struct NHttpRedirectPolicy {
  NString* extraHeaders;  // the client's block
  NString saved;          // put back when the call returns
  u8 keepCredentials;
};

NString ResolveRedirectUrl(const char* currentUrl, const char* location);
bool ApplyRedirectPolicy(NHttpRedirectPolicy* policy, const char* currentUrl, const char* newUrl);
bool IsHstsHost(const NHttpClient* client, const char* host);
NString UpgradeToHttps(const char* url);
void HstsStoreFromResponse(NHttpClient* client, const char* host, i64 maxAge, bool includeSubdomains);
void StoreResponseCookies(NHttpClient* client, const NHttpResponse* response, const char* host, const char* path,
                          bool secure);
bool IsHttpToken(const char* method, const char* contentType);
// True when a line of the block begins (ASCII case-insensitive) with `lowerName`; lines end at "\n".
bool HasHeaderLine(const NString* block, const char* lowerName);
// Every byte a tab or 0x20 and above, and none 0x7F.
bool IsHeaderText(const char* text);
bool HstsPreloadMatch(const char* host);
