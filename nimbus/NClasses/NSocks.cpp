/*
 * Performs the client side of the SOCKS4, 4a and 5 handshakes on an NTcpStream. Each connect
 * function turns its time limit into one Deadline, connects to the proxy, then alternates
 * WriteWhole and ReadExact, which ask Remaining for the time left before each stream call. Errors
 * go through Fail or TimedOut, which record the reason in the stream and close it once the proxy
 * connection is up. Replies are read to their exact length, so the next byte in the stream belongs
 * to the tunnel.
 */
#include "NSocks.h"

#include <string.h>

#include "Async/NLoop.h"
#include "Async/NOsError.h"
#include "NClock.h"
#include "NDnsResolver.h"

namespace {

const u8 kSocks4Granted = 0x5A;
const i32 kDiscardPiece = 256;

// An absolute end time on the monotonic clock; "at" has a meaning only when "limited" is set.
struct Deadline {
  u64 at;
  bool limited;
};

Deadline MakeDeadline(u32 timeoutMs) {
  Deadline d;
  d.limited = timeoutMs != 0;
  d.at = d.limited ? MonotonicMs() + timeoutMs : 0;
  return d;
}

// Milliseconds left (at least 1), 0 without a limit, -1 once the deadline is reached. Passing on a
// remaining time of 0 would mean "no limit" to the callee, so a reached deadline is never passed on.
i64 Remaining(const Deadline& d) {
  if (!d.limited) return 0;
  u64 now = MonotonicMs();
  if (now >= d.at) return -1;
  u64 left = d.at - now;
  return left > 0xFFFFFFFFull ? 0xFFFFFFFFll : static_cast<i64>(left);
}

// An error the stream has already recorded is kept, and the general connect error fills in only
// when there is none. Returning false lets callers fail in one statement.
bool Fail(NTcpStream* s, bool close) {
  if (s->netError == 0) s->netError = kTcpErrConnect;
  if (close) TcpStreamClose(s);
  return false;
}

bool TimedOut(NTcpStream* s, bool close) {
  s->osError = kIoTimedOut;
  s->netError = kTcpErrTimeout;
  if (close) TcpStreamClose(s);
  return false;
}

bool ConnectProxy(NTcpStream* s, const char* host, u16 port, const Deadline& d) {
  i64 left = Remaining(d);
  if (left < 0) return TimedOut(s, false);
  if (TcpConnectHost(s, host, port, static_cast<u32>(left))) return true;
  return Fail(s, false);
}

// A short write counts as failure, since the proxy would be left with half a message.
bool WriteWhole(NTcpStream* s, const u8* bytes, i32 n, const Deadline& d) {
  i64 left = Remaining(d);
  if (left < 0) return TimedOut(s, true);
  i32 r = TcpWriteAll(s, bytes, n, static_cast<u32>(left));
  if (r == n) return true;
  if (r == kIoTimedOut) return TimedOut(s, true);
  return Fail(s, true);
}

// The time left is worked out again for each piece, so a proxy that trickles single bytes cannot
// stretch the overall limit. A result of 0, the end of the stream, is a failure here because bytes
// are still owed.
bool ReadExact(NTcpStream* s, u8* buffer, i32 n, const Deadline& d) {
  i32 got = 0;
  while (got < n) {
    i64 left = Remaining(d);
    if (left < 0) return TimedOut(s, true);
    i32 r = TcpRead(s, buffer + got, n - got, static_cast<u32>(left));
    if (r == kIoTimedOut) return TimedOut(s, true);
    if (r <= 0) return Fail(s, true);
    got += r;
  }
  return true;
}

// High byte first, as the protocol wants: port 443 is sent as 1, 187.
void PutPort(u8* p, u16 port) {
  p[0] = static_cast<u8>(port >> 8);
  p[1] = static_cast<u8>(port);
}

void WipeBytes(u8* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer
  // that is not read again.
  volatile u8* v = p;
  while (n--) *v++ = 0;
}

}  // namespace

// The limit of three digits keeps value at 999 or less before the range check. Leading zeros are
// read as decimal, so "010" is 10, while "256" and "1.2.3" are refused. On false, out may already
// hold some of the parts.
bool SocksParseIpv4(const char* text, u8 out[4]) {
  if (!text) return false;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + (*p++ - '0');
    }
    if (digits == 0 || value > 255) return false;
    out[part] = static_cast<u8>(value);
  }
  return *p == 0;
}

bool Socks4Connect(NTcpStream* s, const char* destHost, u16 destPort, const char* proxyHost, u16 proxyPort,
                   const char* userId, u8 remoteResolve, u32 timeoutMs) {
  if (!s) return false;
  if (!userId) userId = "";
  size_t destLength = destHost ? strlen(destHost) : 0;
  size_t userLength = strlen(userId);
  // The 255 limits make both texts, each with its NUL, fit the request buffer of 8 + 256 + 256
  // bytes.
  if (destLength == 0 || !proxyHost || !*proxyHost || destLength > 255 || userLength > 255) return Fail(s, false);
  Deadline d = MakeDeadline(timeoutMs);
  u8 address[4];
  bool socks4a = false;
  if (!SocksParseIpv4(destHost, address)) {
    if (remoteResolve) {
      socks4a = true;
      address[0] = address[1] = address[2] = 0;
      address[3] = 1;
    } else {
      // SOCKS4 carries IPv4 addresses only, so the name is looked up for family 4. This happens
      // before the proxy is contacted and uses up part of the same deadline.
      i64 left = Remaining(d);
      if (left < 0) return TimedOut(s, false);
      NDnsClient client;
      DnsClientInit(&client, s->loop);
      NSockAddr found[kDnsMaxAddresses];
      i32 n = ResolveHost(&client, destHost, found, kDnsMaxAddresses, 4, static_cast<u32>(left));
      if (n <= 0 || found[0].family != 4) {
        // Tells a lookup that ran out of time from one that found nothing.
        if (Remaining(d) < 0) return TimedOut(s, false);
        s->netError = kTcpErrResolve;
        return false;
      }
      memcpy(address, found[0].address, 4);
    }
  }
  if (!ConnectProxy(s, proxyHost, proxyPort, d)) return false;
  u8 request[8 + 256 + 256];
  i32 n = 0;
  request[n++] = 4;
  request[n++] = 1;
  PutPort(request + n, destPort);
  n += 2;
  memcpy(request + n, address, 4);
  n += 4;
  memcpy(request + n, userId, userLength);
  n += static_cast<i32>(userLength);
  request[n++] = 0;
  if (socks4a) {
    memcpy(request + n, destHost, destLength);
    n += static_cast<i32>(destLength);
    request[n++] = 0;
  }
  if (!WriteWhole(s, request, n, d)) return false;
  u8 reply[8];
  if (!ReadExact(s, reply, 8, d)) return false;
  if (reply[0] != 0 || reply[1] != kSocks4Granted) return Fail(s, true);
  return true;
}

bool Socks5Connect(NTcpStream* s, const char* destHost, u16 destPort, const char* proxyHost, u16 proxyPort,
                   const char* user, const char* password, u32 timeoutMs) {
  if (!s) return false;
  size_t destLength = destHost ? strlen(destHost) : 0;
  if (destLength == 0 || destLength > 255 || !proxyHost || !*proxyHost) return Fail(s, false);
  // Credentials come as a pair or not at all; the strlen calls further down rely on this.
  if ((user != nullptr) != (password != nullptr)) return Fail(s, false);
  // Two empty strings count as no credentials.
  bool offerAuth = (user && *user) || (password && *password);
  Deadline d = MakeDeadline(timeoutMs);
  if (!ConnectProxy(s, proxyHost, proxyPort, d)) return false;

  // Version, number of methods offered, then the methods: 0 is no authentication, 2 is user name
  // and password.
  const u8 greetingAuth[] = {5, 2, 0, 2};
  const u8 greetingPlain[] = {5, 1, 0};
  if (!(offerAuth ? WriteWhole(s, greetingAuth, 4, d) : WriteWhole(s, greetingPlain, 3, d))) return false;
  u8 method[2];
  if (!ReadExact(s, method, 2, d)) return false;
  if (method[0] != 5) return Fail(s, true);
  if (method[1] == 2) {
    // The proxy picked a method that was not offered.
    if (!offerAuth) return Fail(s, true);
    size_t ul = strlen(user), pl = strlen(password);
    // Each length travels in one byte and may not be 0. The check comes this late because a proxy
    // that picks method 0 does not need the credentials.
    if (ul < 1 || ul > 255 || pl < 1 || pl > 255) return Fail(s, true);
    u8 auth[3 + 255 + 255];
    i32 n = 0;
    auth[n++] = 1;
    auth[n++] = static_cast<u8>(ul);
    memcpy(auth + n, user, ul);
    n += static_cast<i32>(ul);
    auth[n++] = static_cast<u8>(pl);
    memcpy(auth + n, password, pl);
    n += static_cast<i32>(pl);
    bool written = WriteWhole(s, auth, n, d);
    // Wiped before the write result is looked at, so the password leaves this buffer on failure
    // too.
    WipeBytes(auth, sizeof(auth));
    if (!written) return false;
    u8 status[2];
    if (!ReadExact(s, status, 2, d)) return false;
    if (status[0] != 1 || status[1] != 0) return Fail(s, true);
  } else if (method[1] != 0) {
    return Fail(s, true);
  }

  // Sized for the longest form, a host name: 4 fixed bytes, a length byte, 255 characters and the
  // port.
  u8 request[4 + 1 + 255 + 2];
  i32 n = 0;
  request[n++] = 5;
  request[n++] = 1;
  request[n++] = 0;
  u8 v4[4];
  NSockAddr v6;
  if (SocksParseIpv4(destHost, v4)) {
    request[n++] = 1;
    memcpy(request + n, v4, 4);
    n += 4;
  } else if (ParseSockAddr(&v6, destHost, 0)->family == 6) {
    request[n++] = 4;
    memcpy(request + n, v6.address, 16);
    n += 16;
  } else {
    // Anything that is not an IP literal is sent as a name for the proxy to resolve; no local
    // lookup takes place.
    request[n++] = 3;
    request[n++] = static_cast<u8>(destLength);
    memcpy(request + n, destHost, destLength);
    n += static_cast<i32>(destLength);
  }
  PutPort(request + n, destPort);
  n += 2;
  if (!WriteWhole(s, request, n, d)) return false;

  u8 head[4];
  if (!ReadExact(s, head, 4, d)) return false;
  if (head[0] != 5 || head[1] != 0) return Fail(s, true);
  // The reply goes on with an address and a two-byte port, and the address type sets the length.
  // They are not used but must be read, or they would show up as the first bytes of the tunnel.
  i32 rest;
  if (head[3] == 1) {
    rest = 4 + 2;
  } else if (head[3] == 4) {
    rest = 16 + 2;
  } else if (head[3] == 3) {
    u8 length;
    if (!ReadExact(s, &length, 1, d)) return false;
    rest = length + 2;
  } else {
    return Fail(s, true);
  }
  u8 discard[kDiscardPiece];
  // A 255-byte name plus the port makes 257 bytes, read as 256 and then 1.
  while (rest > 0) {
    i32 piece = rest < kDiscardPiece ? rest : kDiscardPiece;
    if (!ReadExact(s, discard, piece, d)) return false;
    rest -= piece;
  }
  return true;
}
