// Making the TLS connections of the HTTP client: the client's TLS options handed to a new NTlsConn, the
// route (SOCKS5, SOCKS4, HTTP CONNECT proxy, host remap, Alt-Svc alternative, direct), the timings, and
// the ALPN offer.
#pragma once
#include "NHttpClient.h"

struct NTlsConn;

// A new connection to host and port with the client's options, or none with the client's error number
// set (60 also in the response). Sets the response's new-connection flag and connect times. ALPN
// offers "h2" only when `http2` says HTTP/2 could carry the request.
NTlsConn* HttpTlsConnectNew(NHttpClient* client, const char* host, u16 port, NHttpResponse* response,
                            i32 timeoutMs, bool http2);
// A new connection to the client's HTTP proxy itself, for TLS-proxy mode: the proxy's certificate is
// checked unless proxy TLS insecure is on.
NTlsConn* HttpTlsConnectProxy(NHttpClient* client, NHttpResponse* response, i32 timeoutMs);
// The protocols offered by ALPN: "h2" then "http/1.1" when HTTP/2 may carry the request, else
// "http/1.1" alone (a request HTTP/2 cannot carry must not land on a connection that speaks only it).
i32 HttpTlsAlpnOffer(const NHttpClient* client, bool http2, const char** names, i32 room);
