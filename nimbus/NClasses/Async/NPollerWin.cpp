/*
 * Waits for socket readiness on Windows through one of two back ends, chosen when the poller is
 * made and recorded in its afd pointer. While afd is set, registrations and waits go to the AFD
 * poller; once it is null they use the linked registration list and WSAPoll. The first
 * registration can still move a poller from AFD to the list. The wake pipe is a pair of loopback
 * UDP sockets whose read end can be registered like other sockets. Winsock is started before
 * either a poller or a pipe is made.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <string.h>

#include "NAfdPoller.h"
#include "NClasses/NMemory.h"
#include "NOsError.h"
#include "NPollerRegistrations.h"

namespace {

// Up to this many registrations are polled from arrays on the stack, without touching the heap.
const i32 kStackEntries = 32;
// With nothing to poll and no limit, the fallback sleeps in slices so that the caller still re-checks
// its own state (posted tasks, a stop request) now and then instead of spinning or hanging.
const DWORD kIdleSliceMs = 50;

volatile i32 g_netState;  // 0 not started, 1 starting, 2 done

enum Backend { kBackendAuto, kBackendSelect, kBackendIocp };

Backend ChosenBackend() {
  wchar_t value[16];
  DWORD n = GetEnvironmentVariableW(L"NIMBUS_IO_BACKEND", value, 16);
  // A value of 16 characters or more does not fit and counts as unset.
  if (n == 0 || n >= 16) return kBackendAuto;
  if (wcscmp(value, L"select") == 0) return kBackendSelect;
  if (wcscmp(value, L"iocp") == 0) return kBackendIocp;
  return kBackendAuto;
}

// Grows the shared block in powers of two from 128, so 129 registrations give room for 256. The
// old block is freed only once the new one exists, so on failure the poller keeps a valid array
// and capacity. Old contents are not copied, since FallbackWait refills the arrays on each call.
bool EnsureArrays(NPoller* p, i32 needed) {
  if (p->pollArray && p->arrayCapacity >= needed) return true;
  i32 cap = 128;
  while (cap < needed) cap *= 2;
  if (cap > kMaxPollRegistrations) cap = kMaxPollRegistrations;
  void* block = MemAlloc(static_cast<u64>(cap) * (sizeof(WSAPOLLFD) + sizeof(NFallbackRegistration*)));
  if (!block) return false;
  MemFree(p->pollArray);
  p->pollArray = block;
  p->arrayCapacity = cap;
  return true;
}

// Copies the registration list into a WSAPOLLFD array and a parallel pointer array, polls, then
// turns each result back into the framework's bits and the cookie of the same index.
i32 FallbackWait(NPoller* p, NPollEvent* events, i32 capacity, i32 timeoutMs) {
  if (p->count == 0) {
    if (timeoutMs == 0) return 0;
    Sleep(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : kIdleSliceMs);
    return 0;
  }
  WSAPOLLFD stackFds[kStackEntries];
  NFallbackRegistration* stackRegs[kStackEntries];
  WSAPOLLFD* fds = stackFds;
  NFallbackRegistration** regs = stackRegs;
  if (p->count > kStackEntries) {
    if (!EnsureArrays(p, p->count)) return -1;
    fds = static_cast<WSAPOLLFD*>(p->pollArray);
    // The pointer array begins after the full capacity of poll entries, so the offset must use
    // arrayCapacity and not count.
    regs = reinterpret_cast<NFallbackRegistration**>(fds + p->arrayCapacity);
  }
  i32 n = 0;
  for (NFallbackRegistration* r = p->head; r; r = r->next, ++n) {
    fds[n].fd = static_cast<SOCKET>(r->socket);
    fds[n].events = static_cast<SHORT>(((r->interest & kPollReadable) ? POLLRDNORM : 0) |
                                       ((r->interest & kPollWritable) ? POLLWRNORM : 0));
    fds[n].revents = 0;
    regs[n] = r;
  }
  int rc = WSAPoll(fds, static_cast<ULONG>(n), timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 1) return rc == 0 ? 0 : -1;
  i32 out = 0;
  // Stops when the caller's array is full; sockets left out are still ready and show up in a later
  // wait.
  for (i32 i = 0; i < n && out < capacity; ++i) {
    i32 rev = fds[i].revents;
    if (!rev) continue;
    i32 interest = regs[i]->interest;
    i32 bits = 0;
    // An error or hang-up also wakes a reader or writer, whose own call then reports it.
    const i32 kReadableEvents = POLLRDNORM | POLLRDBAND | POLLPRI | POLLERR | POLLHUP;
    const i32 kWritableEvents = POLLWRNORM | POLLERR | POLLHUP;
    // Readiness is limited to the registered interest, while error and hang-up bits are passed on
    // regardless. For a write-only registration, POLLHUP gives kPollWritable | kPollHangup, 2 | 8
    // = 10.
    if ((rev & kReadableEvents) && (interest & kPollReadable)) bits |= kPollReadable;
    if ((rev & kWritableEvents) && (interest & kPollWritable)) bits |= kPollWritable;
    if (rev & (POLLERR | POLLNVAL)) bits |= kPollError;
    if (rev & POLLHUP) bits |= kPollHangup;
    if (!bits) continue;
    events[out].reserved = -1;
    events[out].events = bits;
    events[out].cookie = regs[i]->cookie;
    ++out;
  }
  return out;
}

// WSA_FLAG_NO_HANDLE_INHERIT, missing from older headers: a started child must not inherit the socket.
const DWORD kNoHandleInherit = 0x80;

// If WSASocketW refuses the flags, a plain socket is made and its inherit flag cleared afterwards,
// which leaves a short moment in which a child process started by another thread could inherit it.
SOCKET NewUdpSocket() {
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | kNoHandleInherit);
  if (s == INVALID_SOCKET) {
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}

}  // namespace

// One thread wins the exchange from 0 to 1 and calls WSAStartup while the others spin until the
// state leaves 1. A failure puts it back to 0, so a waiting thread or a later call tries again;
// the function itself reports nothing.
void NetStartup() {
  for (;;) {
    i32 state = AtomicLoad(&g_netState);
    if (state == 2) return;
    if (state == 0 && AtomicCompareExchange(&g_netState, 0, 1)) {
      WSADATA data;
      AtomicStore(&g_netState, WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 2 : 0);
      return;
    }
    while (AtomicLoad(&g_netState) == 1) CpuPause();
  }
}

// Must run right after the failed call, before another system call can replace the thread's error
// number.
i32 LastSocketError() {
  DWORD n = static_cast<DWORD>(WSAGetLastError());
  if (n == 0) n = GetLastError();
  return OsErrorToCode(n);
}

NPoller* PollerCreate() {
  NetStartup();
  Backend backend = ChosenBackend();
  NPoller* p = static_cast<NPoller*>(MemAlloc(sizeof(NPoller)));
  if (!p) return nullptr;
  memset(p, 0, sizeof(*p));
  if (backend != kBackendSelect) {
    p->afd = AfdPollerCreate();
    // Without AFD, only the forced "iocp" choice fails here; in automatic mode the poller is
    // returned with afd null, which selects the list.
    if (!p->afd && backend == kBackendIocp) {
      MemFree(p);
      return nullptr;
    }
  }
  return p;
}

void PollerDestroy(NPoller* p) {
  if (!p) return;
  if (p->afd) AfdPollerDestroy(p->afd);
  FallbackFreeAll(p);
  MemFree(p->pollArray);
  MemFree(p);
}

bool PollerAdd(NPoller* p, i32 socket, i32 interest, void* cookie) {
  if (!p || socket == 0 || socket == -1) return false;
  if (p->afd) {
    if (AfdPollerAdd(p->afd, socket, interest, cookie)) return true;
    // With sockets already registered in AFD, a failure concerns this socket alone. Switching then
    // would lose those registrations, as they are not in the fallback list.
    if (AfdPollerSocketCount(p->afd) > 0) return false;
    // The driver refused the very first socket: switch to WSAPoll for good.
    AfdPollerDestroy(p->afd);
    p->afd = nullptr;
  }
  return FallbackAdd(p, socket, interest, cookie);
}

bool PollerModify(NPoller* p, i32 socket, i32 interest, void* cookie) {
  if (!p) return false;
  if (p->afd) return AfdPollerModify(p->afd, socket, interest, cookie);
  return FallbackModify(p, socket, interest, cookie);
}

bool PollerRemove(NPoller* p, i32 socket) {
  if (!p) return false;
  if (p->afd) return AfdPollerRemove(p->afd, socket);
  return FallbackRemove(p, socket);
}

i32 PollerWait(NPoller* p, NPollEvent* events, i32 capacity, i32 timeoutMs) {
  if (!p || !events || capacity <= 0) return -1;
  if (p->afd) return AfdPollerWait(p->afd, events, capacity, timeoutMs);
  return FallbackWait(p, events, capacity, timeoutMs);
}

NWakePipe* WakePipeCreate() {
  NetStartup();
  NWakePipe* pipe = static_cast<NWakePipe*>(MemAlloc(sizeof(NWakePipe)));
  if (!pipe) return nullptr;
  SOCKET s[2] = {NewUdpSocket(), NewUdpSocket()};
  sockaddr_in addr[2];
  bool ok = s[0] != INVALID_SOCKET && s[1] != INVALID_SOCKET;
  for (int i = 0; ok && i < 2; ++i) {
    memset(&addr[i], 0, sizeof(addr[i]));
    addr[i].sin_family = AF_INET;
    addr[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr[i]);
    // The port was left at 0, so bind picks a free one and getsockname reads it back into addr for
    // the connect calls below.
    ok = bind(s[i], reinterpret_cast<sockaddr*>(&addr[i]), sizeof(addr[i])) == 0 &&
         getsockname(s[i], reinterpret_cast<sockaddr*>(&addr[i]), &len) == 0;
  }
  // Needs both addresses, hence a second loop. Connecting each socket to the other lets send and
  // recv work without addresses and makes the system discard datagrams from other senders.
  // Non-blocking mode lets WakePipeDrain stop once nothing is queued.
  for (int i = 0; ok && i < 2; ++i) {
    u_long on = 1;
    ok = connect(s[i], reinterpret_cast<sockaddr*>(&addr[1 - i]), sizeof(addr[1 - i])) == 0 &&
         ioctlsocket(s[i], FIONBIO, &on) == 0;
  }
  if (!ok) {
    // Either socket may have failed on its own, so each is checked before it is closed.
    for (SOCKET x : s) {
      if (x != INVALID_SOCKET) closesocket(x);
    }
    MemFree(pipe);
    return nullptr;
  }
  pipe->readSocket = static_cast<i32>(s[0]);
  pipe->writeSocket = static_cast<i32>(s[1]);
  return pipe;
}

void WakePipeDestroy(NWakePipe* pipe) {
  if (!pipe) return;
  closesocket(static_cast<SOCKET>(pipe->readSocket));
  closesocket(static_cast<SOCKET>(pipe->writeSocket));
  MemFree(pipe);
}

i32 WakePipeSocket(NWakePipe* pipe) { return pipe ? pipe->readSocket : -1; }

void WakePipeSignal(NWakePipe* pipe) {
  if (!pipe) return;
  char one = 1;
  send(static_cast<SOCKET>(pipe->writeSocket), &one, 1, 0);
}

void WakePipeDrain(NWakePipe* pipe) {
  if (!pipe) return;
  char buffer[64];
  // Several signals may have queued up before the loop woke; taking them all keeps one burst from
  // causing repeated wake-ups.
  while (recv(static_cast<SOCKET>(pipe->readSocket), buffer, sizeof(buffer), 0) > 0) {
  }
}
