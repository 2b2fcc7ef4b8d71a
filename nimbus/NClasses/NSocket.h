// Socket primitives: address records copied by value, socket creation and options, thin wrappers over
// the Winsock calls. Sockets are i32 in the framework; -1 is none.
#pragma once
#include "NTypes.h"

struct NSockAddr {
  u8 family;  // 0 none, 4 IPv4, 6 IPv6
  u16 port;   // host byte order
  u8 address[16];  // IPv4 uses the first 4
};

enum NSockType : i32 { kSockStream = 1, kSockDgram = 2, kSockRaw = 3 };
// Raw Winsock numbers the stream code tests for.
enum NSockErrno : i32 { kSockErrInterrupted = 10004, kSockErrWouldBlock = 10035 };

void SockAddrClear(NSockAddr* a);
// An IP literal ("1.2.3.4", "::1", "[::1]", "fe80::1%3"); family 0 when the text is not one.
NSockAddr* ParseSockAddr(NSockAddr* out, const char* text, u16 port);
NSockAddr* SockAddrAny(NSockAddr* out, bool ipv6, u16 port);
// Same non-zero family and address bytes; ports are ignored.
bool SockAddrEqual(const NSockAddr* a, const NSockAddr* b);
const u8* SockAddrIpv6Bytes(const NSockAddr* a);

bool EnsureWinsock();
i32 SockCreate(bool ipv6, i32 type);
i32 SockCreateNoInherit(i32 family, i32 type, i32 protocol);  // system family, type and protocol numbers
bool SockBind(i32 s, const NSockAddr* a);
bool SockConnect(i32 s, const NSockAddr* a);
void SockClose(i32 s);
i32 SockLastError();
// SO_ERROR of the socket, -1 when it cannot be read.
i32 SockGetError(i32 s);
i32 SockRecv(i32 s, void* buffer, i32 length);
i32 SockSend(i32 s, const void* buffer, i32 length);
bool SockSetNonBlocking(i32 s, bool on);
bool SockSetNoDelay(i32 s, bool on);
// Whether the system has a route to a public IPv6 address (a UDP connect; nothing is sent).
bool HasIPv6Route();
// The system resolver: every IPv4 and IPv6 address of the name, in the system's order, at most capacity.
i32 GetAddrInfoList(const char* host, NSockAddr* out, i32 capacity);
