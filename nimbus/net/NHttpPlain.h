// HTTP/1.1 over a plain TCP connection: route choice (SOCKS5, SOCKS4, HTTP proxy, host remap, direct),
// connection reuse, the request head and body, and the response.
#pragma once
#include "NHttpClient.h"

bool HttpRequestPlain(NHttpClient* client, const char* method, const char* url, const void* body, i32 bodyLength,
                      NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* response,
                      i32 timeoutMs);
bool HttpExchange11(NHttpClient* client, const char* method, const char* url, const void* body, i32 bodyLength,
                    NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* response,
                    i32 timeoutMs);
bool ParseProxyTarget(const char* url, NString* host, u16* port, NString* target);
bool RemapHost(const NHttpClient* client, const char* host, u16 port, NString* outHost, u16* outPort);
