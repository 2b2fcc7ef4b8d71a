// Opening a TCP stream to a destination through a SOCKS proxy: SOCKS4 with its 4a extension, and
// SOCKS5 with optional user name and password authentication. From a coroutine; on success the stream
// is a tunnel to the destination.
//
// Both take one overall time limit (0: none). On failure the stream's network error is set: 28 (with
// OS error -2) when the time ran out, 6 when SOCKS4 could not resolve the destination locally,
// otherwise what the proxy connect left, or 7 (connect failed) for a refusal or a broken exchange.
#pragma once
#include "NTcpStream.h"

bool Socks4Connect(NTcpStream* stream, const char* destinationHost, u16 destinationPort, const char* proxyHost,
                   u16 proxyPort, const char* userId, u8 remoteResolve, u32 timeoutMs);
bool Socks5Connect(NTcpStream* stream, const char* destinationHost, u16 destinationPort, const char* proxyHost,
                   u16 proxyPort, const char* user, const char* password, u32 timeoutMs);
// Exactly four dot-separated decimal parts, each 0 to 255 (digits only); the address in network order.
bool SocksParseIpv4(const char* text, u8 out[4]);
