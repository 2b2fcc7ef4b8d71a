/*
 * Wraps Winsock for code that handles sockets as i32: it starts the library, translates address
 * records to and from system socket addresses, and creates, connects and configures sockets. One
 * shared word, g_winsockState, makes racing threads wait while one of them runs the startup.
 * SockCreate, HasIPv6Route, ParseSockAddr and GetAddrInfoList trigger that startup themselves,
 * while functions taking a socket rely on it having been done when the socket was made.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <string.h>

#include "NSocket.h"

namespace {

// A public IPv6 DNS resolver: connecting a UDP socket to it only asks the system for a route.
const char kIpv6RouteProbeAddress[] = "2001:4860:4860::8888";
const u16 kIpv6RouteProbePort = 53;

volatile i32 g_winsockState;  // 0 not started, 1 starting, 2 done

// Returns the structure length that bind and connect expect, or 0 for a record without a usable
// family, which callers treat as failure. The port is swapped to network order; the address bytes
// are stored in that order already and are copied as they are.
int ToSockaddr(const NSockAddr* a, sockaddr_storage* ss) {
  memset(ss, 0, sizeof(*ss));
  if (a->family == 4) {
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(a->port);
    memcpy(&in->sin_addr, a->address, 4);
    return sizeof(*in);
  }
  if (a->family == 6) {
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(a->port);
    memcpy(&in6->sin6_addr, a->address, 16);
    return sizeof(*in6);
  }
  return 0;
}

}  // namespace

bool EnsureWinsock() {
  for (;;) {
    i32 state = AtomicLoad(&g_winsockState);
    if (state == 2) return true;
    // The compare-exchange from 0 to 1 picks one thread to run WSAStartup. A failure puts the
    // state back to 0, so a later call, or a thread spinning below, tries again instead of waiting
    // for good.
    if (state == 0 && AtomicCompareExchange(&g_winsockState, 0, 1)) {
      WSADATA data;
      bool ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
      AtomicStore(&g_winsockState, ok ? 2 : 0);
      return ok;
    }
    while (AtomicLoad(&g_winsockState) == 1) CpuPause();
  }
}

// The record is cleared first and the port is written last, so every refusal leaves family 0 and
// port 0. For "[fe80::1%3]" the literal becomes "fe80::1", the zone is skipped, and the closing
// bracket must be the last character. Brackets around an IPv4 literal are accepted too.
NSockAddr* ParseSockAddr(NSockAddr* out, const char* text, u16 port) {
  SockAddrClear(out);
  EnsureWinsock();
  if (!text) return out;
  const char* p = text;
  bool bracket = *p == '[';
  if (bracket) ++p;
  char literal[64];
  size_t n = 0;
  while (*p && *p != ']' && *p != '%') {
    // Keeps one byte of the 64 for the NUL; a literal of 64 or more characters is refused, not
    // cut.
    if (n == sizeof(literal) - 1) return out;
    literal[n++] = *p++;
  }
  literal[n] = 0;
  if (*p == '%') {
    while (*p && *p != ']') ++p;  // the zone is dropped
  }
  if (bracket) {
    if (p[0] != ']' || p[1] != 0) return out;
  } else if (*p == ']') {
    // A closing bracket without an opening one.
    return out;
  }
  if (n == 0) return out;
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, literal, &v4) == 1) {
    out->family = 4;
    memcpy(out->address, &v4, 4);
  } else if (inet_pton(AF_INET6, literal, &v6) == 1) {
    out->family = 6;
    memcpy(out->address, &v6, 16);
  } else {
    return out;
  }
  out->port = port;
  return out;
}

// Takes the system's own numbers and does not start Winsock, so the caller must have done so.
i32 SockCreateNoInherit(i32 family, i32 type, i32 protocol) {
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | 0x80 /* NO_HANDLE_INHERIT */);
  if (s == INVALID_SOCKET) {
    // When the call with the no-inherit flag fails, an ordinary socket is made and its inherit
    // flag is cleared afterwards.
    s = socket(family, type, protocol);
    if (s == INVALID_SOCKET) return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return static_cast<i32>(s);
}

i32 SockCreate(bool ipv6, i32 type) {
  if (!EnsureWinsock()) return -1;
  i32 family = ipv6 ? AF_INET6 : AF_INET;
  if (type == kSockDgram) return SockCreateNoInherit(family, SOCK_DGRAM, IPPROTO_UDP);
  if (type == kSockRaw) return SockCreateNoInherit(family, SOCK_RAW, ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
  return SockCreateNoInherit(family, SOCK_STREAM, IPPROTO_TCP);
}

bool SockBind(i32 s, const NSockAddr* a) {
  sockaddr_storage ss;
  int len = a ? ToSockaddr(a, &ss) : 0;
  if (!len) return false;
  return bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), len) == 0;
}

bool SockConnect(i32 s, const NSockAddr* a) {
  sockaddr_storage ss;
  int len = a ? ToSockaddr(a, &ss) : 0;
  if (!len) return false;
  return connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), len) == 0;
}

void SockClose(i32 s) {
  if (s != -1) closesocket(static_cast<SOCKET>(s));
}

i32 SockLastError() { return WSAGetLastError(); }

// Used to learn how a non-blocking connect ended: 0 means no pending error. Reading SO_ERROR also
// clears it.
i32 SockGetError(i32 s) {
  int value = 0;
  int len = sizeof(value);
  if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &len) != 0) return -1;
  return value;
}

// Returns the byte count, 0 when the peer closed the stream, or -1 on error. A negative length is
// passed on as 0x7FFFFFFF.
i32 SockRecv(i32 s, void* buffer, i32 length) {
  return recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), length < 0 ? 0x7FFFFFFF : length, 0);
}

i32 SockSend(i32 s, const void* buffer, i32 length) {
  return send(static_cast<SOCKET>(s), static_cast<const char*>(buffer), length < 0 ? 0x7FFFFFFF : length, 0);
}

bool SockSetNonBlocking(i32 s, bool on) {
  u_long v = on ? 1 : 0;
  return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &v) == 0;
}

bool SockSetNoDelay(i32 s, bool on) {
  int v = on ? 1 : 0;
  return setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof(v)) == 0;
}

bool HasIPv6Route() {
  if (!EnsureWinsock()) return false;
  i32 s = SockCreateNoInherit(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == -1) return false;
  NSockAddr probe;
  ParseSockAddr(&probe, kIpv6RouteProbeAddress, kIpv6RouteProbePort);
  bool ok = SockConnect(s, &probe);
  SockClose(s);
  return ok;
}

i32 GetAddrInfoList(const char* host, NSockAddr* out, i32 capacity) {
  if (!host || !out || capacity <= 0 || !EnsureWinsock()) return 0;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return 0;
  i32 n = 0;
  // Entries of other families are skipped without using up a slot. Ports stay 0 for the caller to
  // fill in.
  for (addrinfo* ai = list; ai && n < capacity; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      SockAddrClear(&out[n]);
      out[n].family = 4;
      memcpy(out[n].address, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      ++n;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      SockAddrClear(&out[n]);
      out[n].family = 6;
      memcpy(out[n].address, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      ++n;
    }
  }
  freeaddrinfo(list);
  return n;
}
