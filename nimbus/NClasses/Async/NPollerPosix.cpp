// Native stand-in of the poller so that the loop core builds and runs under the sanitizers: poll() over
// the registration list and a non-blocking pipe as the wake pipe.
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "NClasses/NMemory.h"
#include "NPoller.h"
#include "NPollerRegistrations.h"

void NetStartup() {}

NPoller* PollerCreate() {
  NPoller* p = static_cast<NPoller*>(MemAlloc(sizeof(NPoller)));
  if (p) memset(p, 0, sizeof(*p));
  return p;
}

void PollerDestroy(NPoller* p) {
  if (!p) return;
  FallbackFreeAll(p);
  MemFree(p->pollArray);
  MemFree(p);
}

// Turns away 0 and -1 before the list is touched; FallbackAdd then refuses duplicates and a full
// list.
bool PollerAdd(NPoller* p, i32 socket, i32 interest, void* cookie) {
  return p && socket != 0 && socket != -1 && FallbackAdd(p, socket, interest, cookie);
}

bool PollerModify(NPoller* p, i32 socket, i32 interest, void* cookie) {
  return p && FallbackModify(p, socket, interest, cookie);
}

bool PollerRemove(NPoller* p, i32 socket) { return p && FallbackRemove(p, socket); }

i32 PollerWait(NPoller* p, NPollEvent* events, i32 capacity, i32 timeoutMs) {
  if (!p || !events || capacity <= 0) return -1;
  if (p->count == 0) {
    // Nothing to wait on, not even a wake pipe: an endless wait would never end, so a short nap stands in
    // for it and the caller looks at its posts and stop flag again.
    if (timeoutMs != 0) usleep(static_cast<useconds_t>(timeoutMs > 0 ? timeoutMs : 50) * 1000);
    return 0;
  }
  // The block is rebuilt from the list on each call, so nothing in it needs copying when it grows.
  if (p->arrayCapacity < p->count) {
    MemFree(p->pollArray);
    p->pollArray = MemAlloc(static_cast<u64>(p->count) * (sizeof(pollfd) + sizeof(void*)));
    // After a failed allocation the capacity drops to 0, so the next call tries again instead of
    // using a null block.
    p->arrayCapacity = p->pollArray ? p->count : 0;
    if (!p->pollArray) return -1;
  }
  pollfd* fds = static_cast<pollfd*>(p->pollArray);
  // The pointers start after arrayCapacity poll entries, not after the current count: with a
  // capacity of 10 and 4 registrations, regs begins where entry 10 would be.
  NFallbackRegistration** regs = reinterpret_cast<NFallbackRegistration**>(fds + p->arrayCapacity);
  i32 n = 0;
  for (NFallbackRegistration* r = p->head; r; r = r->next, ++n) {
    fds[n].fd = r->socket;
    fds[n].events = static_cast<short>(((r->interest & kPollReadable) ? POLLIN : 0) |
                                       ((r->interest & kPollWritable) ? POLLOUT : 0));
    fds[n].revents = 0;
    regs[n] = r;
  }
  int rc = poll(fds, static_cast<nfds_t>(n), timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 1) return rc == 0 ? 0 : -1;
  i32 out = 0;
  // Ready sockets that do not fit in the caller's array are not lost: poll reports a condition for
  // as long as it lasts, so a later call finds them again.
  for (i32 i = 0; i < n && out < capacity; ++i) {
    short rev = fds[i].revents;
    i32 bits = 0;
    // Errors and hang-ups also count as readiness, but only in a direction the registration asked
    // for. With read interest alone, POLLHUP gives kPollReadable | kPollHangup, 1 | 8 = 9.
    if ((rev & (POLLIN | POLLERR | POLLHUP)) && (regs[i]->interest & kPollReadable)) bits |= kPollReadable;
    if ((rev & (POLLOUT | POLLERR | POLLHUP)) && (regs[i]->interest & kPollWritable)) bits |= kPollWritable;
    if (rev & (POLLERR | POLLNVAL)) bits |= kPollError;
    if (rev & POLLHUP) bits |= kPollHangup;
    if (!bits) continue;
    events[out++] = {-1, bits, regs[i]->cookie};
  }
  return out;
}

NWakePipe* WakePipeCreate() {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // Both ends must not block: WakePipeDrain reads until the pipe is empty, and WakePipeSignal must
  // not stall its thread on a full one.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  NWakePipe* w = static_cast<NWakePipe*>(MemAlloc(sizeof(NWakePipe)));
  if (!w) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  w->readSocket = fds[0];
  w->writeSocket = fds[1];
  return w;
}

void WakePipeDestroy(NWakePipe* w) {
  if (!w) return;
  close(w->readSocket);
  close(w->writeSocket);
  MemFree(w);
}

i32 WakePipeSocket(NWakePipe* w) { return w ? w->readSocket : -1; }

void WakePipeSignal(NWakePipe* w) {
  if (!w) return;
  char one = 1;
  // The result can be ignored when the pipe is full, because the unread bytes already there make
  // the read end ready.
  ssize_t r = write(w->writeSocket, &one, 1);
  (void)r;
}

void WakePipeDrain(NWakePipe* w) {
  if (!w) return;
  char buffer[64];
  while (read(w->readSocket, buffer, sizeof(buffer)) > 0) {
  }
}
