#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "LoopbackWin.h"

namespace {
void Startup() {
  static bool done = false;
  if (!done) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    done = true;
  }
}

int FillAddress(sockaddr_storage* ss, int port, bool ipv6) {
  memset(ss, 0, sizeof(*ss));
  if (ipv6) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<u_short>(port));
    return sizeof(*a);
  }
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(static_cast<u_short>(port));
  return sizeof(*a);
}
// A listening socket on the loopback address at port (0: any free one), its port in *bound; -1 when
// the port cannot be had.
int ListenOn(int port, bool ipv6, int backlog, int* bound) {
  Startup();
  SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_storage ss;
  int len = FillAddress(&ss, port, ipv6);
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    closesocket(s);
    return -1;
  }
  *bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return static_cast<int>(s);
}
}  // namespace

int LoopbackListen(int* port, bool ipv6, int backlog) { return ListenOn(0, ipv6, backlog, port); }

int LoopbackConnect(int port, bool ipv6) {
  Startup();
  SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_storage ss;
  int len = FillAddress(&ss, port, ipv6);
  if (connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

int LoopbackAccept(int listener) {
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

namespace {

// The low end of the range the system picks ports from for bind(0) and outgoing connections.
int EphemeralLow() {
  static int low = 0;
  if (low == 0) {
    low = 32768;
    FILE* f = _wfopen(L"Z:\\proc\\sys\\net\\ipv4\\ip_local_port_range", L"rb");
    int a = 0, b = 0;
    if (f && fscanf(f, "%d %d", &a, &b) == 2 && a > 0) low = a;
    if (f) fclose(f);
  }
  return low;
}

bool CanListenOn(int port, bool ipv6) {
  int bound = 0;
  int s = ListenOn(port, ipv6, 1, &bound);
  if (s < 0) return false;
  closesocket(static_cast<SOCKET>(s));
  return true;
}

int EphemeralPort() {
  int port = 0;
  int s = LoopbackListen(&port, false, 1);
  if (s < 0) return -1;
  closesocket(static_cast<SOCKET>(s));
  return port;
}

// A hold on a port that every process of the machine sees, in any Wine session: a UDP socket bound to the
// port on the loopback address. Named objects are shared only by the processes of one Wine session, and
// test runs with sessions of their own share the machine's loopback (a developer's run beside CI, two
// clones' runs): a name could not keep them from picking the same port. The servers take TCP ports, which
// are another space, so the hold never stands in their way, and it goes when its process ends, however
// that happens.
SOCKET HoldPort(int port) {
  Startup();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
  sockaddr_storage ss;
  int len = FillAddress(&ss, port, false);
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

// The port goes to a server started as another program, which binds it later. A port from the system's
// ephemeral range, released, can be handed out again at once (to another test's listener or to an
// outgoing connection) before that program binds it: the program then fails, and the wait for it to
// listen reaches the other listener instead. So these ports come from just below that range, where the
// system hands out none itself, and each is held (HoldPort) until the process has picked kHeld more, far
// more than a test keeps servers at once. With the usual range (from 32768) the band starts at 28672.
int LoopbackFreePort() {
  const int kBand = 4096, kHeld = 64;
  static SOCKET held[kHeld];
  static int picks = 0;
  if (picks == 0) {
    for (SOCKET& s : held) s = INVALID_SOCKET;
  }
  int base = EphemeralLow() - kBand;
  if (base < 1024) return EphemeralPort();
  int start = static_cast<int>(GetCurrentProcessId() * 4 + static_cast<DWORD>(picks)) % kBand;
  for (int i = 0; i < kBand; ++i) {
    int port = base + (start + i) % kBand;
    SOCKET hold = HoldPort(port);
    if (hold == INVALID_SOCKET) continue;
    if (!CanListenOn(port, false) || (LoopbackHasIpv6() && !CanListenOn(port, true))) {
      closesocket(hold);
      continue;
    }
    SOCKET& slot = held[picks++ % kHeld];
    if (slot != INVALID_SOCKET) closesocket(slot);
    slot = hold;
    return port;
  }
  return EphemeralPort();
}

bool LoopbackHasIpv6() {
  static const bool has = CanListenOn(0, true);
  return has;
}

void LoopbackClose(int s) {
  if (s >= 0) closesocket(static_cast<SOCKET>(s));
}

void LoopbackNoDelay(int s) {
  BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

bool LoopbackSendAll(int s, const void* data, int length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    int n = send(static_cast<SOCKET>(s), p, length, 0);
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

bool LoopbackRecvAll(int s, void* data, int length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    int n = recv(static_cast<SOCKET>(s), p, length, 0);
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

std::string LoopbackRecvUntilClose(int s, size_t limit) {
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    int n = recv(static_cast<SOCKET>(s), buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void LoopbackSetRecvTimeout(int s, int ms) {
  DWORD v = static_cast<DWORD>(ms);
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof(v));
}

void LoopbackSetSendTimeout(int s, int ms) {
  DWORD v = static_cast<DWORD>(ms);
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof(v));
}

int LoopbackBlackhole(int* port, std::vector<int>* fillers) {
  int listener = LoopbackListen(port, false, 0);
  if (listener < 0) return -1;
  for (int i = 0; i < 64; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) break;
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    sockaddr_storage ss;
    int len = FillAddress(&ss, *port, false);
    connect(s, reinterpret_cast<sockaddr*>(&ss), len);
    fillers->push_back(static_cast<int>(s));
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv = {0, 300000};
    if (select(0, nullptr, &w, nullptr, &tv) == 0) return listener;  // this one hangs: the queue is full
  }
  for (int s : *fillers) closesocket(static_cast<SOCKET>(s));
  fillers->clear();
  closesocket(static_cast<SOCKET>(listener));
  return -1;
}
