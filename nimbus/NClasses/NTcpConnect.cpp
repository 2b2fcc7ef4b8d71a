// Connecting a TCP stream: one address, a staggered race over several, and by host name.
#include <string.h>

#include "Async/NLoop.h"
#include "Async/NOsError.h"
#include "Async/NPoller.h"
#include "Async/NScheduler.h"
#include "NClock.h"
#include "NDnsResolver.h"
#include "NMemory.h"
#include "NTcpStreamInternal.h"

namespace {

// Size of the attempt array and of the sorting buffers in TcpOrderAddresses; further addresses are
// not tried by a race.
const i32 kMaxAttempts = 16;
const u32 kStaggerMs = 250;

// Binds the socket to the stream's local address before connecting, and succeeds at once when
// neither address nor port is set. A port alone binds to the wildcard address of the socket's
// family. A configured address of the other family fails.
bool TcpBindLocal(NTcpStream* s, i32 socket, bool ipv6) {
  bool noAddress = StringIsEmpty(&s->bindAddress);
  if (noAddress && s->bindPort == 0) return true;
  NSockAddr local;
  if (noAddress) {
    SockAddrAny(&local, ipv6, s->bindPort);
  } else {
    ParseSockAddr(&local, StringData(&s->bindAddress), s->bindPort);
    if (local.family != (ipv6 ? 6 : 4)) return false;
  }
  return SockBind(socket, &local);
}

// ---- one address ----

struct ConnectContext {
  NTask* task;
  u8 result;
  u8 done;
  u8 timedOut;
  u8 setup;  // set while TcpConnectAddr itself runs: the outcome is picked up without a resume
  NTaskWaiter waiter;
};

// Wins the waiter's flag even when called during setup. In that case the task is still running and
// must not be resumed, so TcpConnectAddr reads the result from the context instead.
void TcpConnectDone(NTcpStream*, u8 ok, void* user) {
  ConnectContext* c = static_cast<ConnectContext*>(user);
  if (!TaskWaiterTryFire(&c->waiter)) return;
  c->result = ok;
  c->done = 1;
  if (!c->setup) TaskWaiterResume(&c->waiter);
}

void TcpConnectTimeout(void* user) {
  ConnectContext* c = static_cast<ConnectContext*>(user);
  // The one-shot timer has just run, so its id is cleared to keep the resumed task from cancelling
  // it.
  c->waiter.timerId = 0;
  if (!TaskWaiterTryFire(&c->waiter)) return;
  c->done = 1;
  c->timedOut = 1;
  c->result = 0;
  TaskWaiterResume(&c->waiter);
}

// Starts the connect; every failure completes it as unsuccessful.
void StartConnect(NTcpStream* s, const NSockAddr* a, ConnectContext* c) {
  s->connectCallback = TcpConnectDone;
  s->connectUser = c;
  i32 pref = s->familyPreference;
  // A preference of 4 or 6 excludes the other family; any other value admits both.
  if (a->family == 0 || ((pref == 4 || pref == 6) && a->family != pref)) {
    s->netError = kTcpErrConnect;
    TcpConnectDone(s, 0, c);
    return;
  }
  bool ipv6 = a->family == 6;
  i32 sock = SockCreate(ipv6, kSockStream);
  if (sock == -1) {
    s->osError = LastSocketError();
    TcpConnectDone(s, 0, c);
    return;
  }
  SockSetNonBlocking(sock, true);
  if (!TcpBindLocal(s, sock, ipv6)) {
    s->osError = LastSocketError();
    s->netError = kTcpErrBind;
    SockClose(sock);
    TcpConnectDone(s, 0, c);
    return;
  }
  s->socket = sock;
  // The connection may be established at once, in which case there is no writable event to wait
  // for and only incoming data is watched.
  if (SockConnect(sock, a)) {
    s->connecting = 0;
    TcpConnectDone(s, TcpWatch(s, kPollReadable) ? 1 : 0, c);
    return;
  }
  i32 e = SockLastError();
  if (e == kSockErrWouldBlock) {
    // The outcome arrives as an event: TcpStreamEvent sees connecting, reads the socket's error
    // and calls TcpConnectDone through connectCallback.
    s->connecting = 1;
    if (!TcpWatch(s, kPollReadable | kPollWritable)) TcpConnectDone(s, 0, c);
    return;
  }
  s->osError = MapOsError(e);
  SockClose(sock);
  s->socket = -1;
  TcpConnectDone(s, 0, c);
}

// Keeps an error that was set earlier, so a bind failure is not overwritten by the general connect
// error.
bool Failed(NTcpStream* s, i32 netError) {
  if (s->netError == 0) s->netError = netError;
  return false;
}

// ---- several addresses ----

struct RaceContext;

struct RaceAttempt {
  NSockAddr address;
  i32 socket;
  u8 open;
  u8 watching;
  u8 failed;
  RaceContext* race;
};

// State of one race, held on the stack of the task in TcpConnectRace. The loop's watchers and
// timers point into it, so all of them must be removed before that function returns. openCount is
// the number of attempts that currently own a socket.
struct RaceContext {
  NTask* task;
  NLoop* loop;
  NTcpStream* stream;
  RaceAttempt attempts[kMaxAttempts];
  i32 count;
  i32 next;
  i32 openCount;
  u64 staggerTimer;
  u64 overallTimer;
  u8 finished;
  u8 result;
  i32 winner;
  u8 timedOut;
  u8 bindFailed;
  u8 waiting;
  NTaskWaiter waiter;
};

void RaceCloseAttempt(RaceContext* r, RaceAttempt* a) {
  // The watcher goes before the socket is closed, because the system may give the same number to a
  // new socket afterwards.
  if (a->watching) LoopRemoveWatcher(r->loop, a->socket);
  a->watching = 0;
  if (a->open) {
    SockClose(a->socket);
    a->open = 0;
    --r->openCount;
  }
  a->socket = -1;
}

void RaceCancelStagger(RaceContext* r) {
  if (r->staggerTimer) LoopCancelTimer(r->loop, r->staggerTimer);
  r->staggerTimer = 0;
}

// After this the race record may be gone (the task it resumed has moved on).
void RaceFinish(RaceContext* r, u8 result) {
  if (r->finished) return;
  r->finished = 1;
  r->result = result;
  RaceCancelStagger(r);
  for (RaceAttempt& a : r->attempts) {
    // Closes the losers. RaceWinner has already taken its socket out of its attempt, so this loop
    // passes over it.
    if (a.open) RaceCloseAttempt(r, &a);
  }
  // Another wake-up, such as the cancel token, already holds the flag. Nobody will collect the
  // winning socket then, so it is closed here.
  if (!TaskWaiterTryFire(&r->waiter)) {
    if (r->winner != -1) SockClose(r->winner);
    r->winner = -1;
    return;
  }
  // Without waiting set, the task is still inside its first RaceStartNext call and will notice
  // finished by itself.
  if (r->waiting) TaskWaiterResume(&r->waiter);
}

void RaceWinner(RaceContext* r, RaceAttempt* a) {
  if (a->watching) LoopRemoveWatcher(r->loop, a->socket);
  a->watching = 0;
  // Ownership of the socket passes from the attempt to r->winner. Open is cleared by hand because
  // RaceCloseAttempt would close the socket.
  a->open = 0;
  --r->openCount;
  r->winner = a->socket;
  a->socket = -1;
  RaceFinish(r, 1);
}

void RaceAttemptEvent(i32 socket, i32 events, void* user);
void RaceStaggerFired(void* user);

// Starts the next address that gets as far as a pending connect, skipping those that fail at once.
// It runs at the start of the race, when the stagger timer fires and when an attempt fails, so a
// failure does not have to sit out the 250 ms. Any stagger timer still set is cancelled first, or
// two starts could overlap.
void RaceStartNext(RaceContext* r) {
  RaceCancelStagger(r);
  while (r->next < r->count) {
    RaceAttempt* a = &r->attempts[r->next++];
    bool ipv6 = a->address.family == 6;
    i32 sock = SockCreate(ipv6, kSockStream);
    if (sock == -1) {
      a->failed = 1;
      continue;
    }
    SockSetNonBlocking(sock, true);
    if (!TcpBindLocal(r->stream, sock, ipv6)) {
      SockClose(sock);
      a->failed = 1;
      r->bindFailed = 1;
      continue;
    }
    a->socket = sock;
    a->open = 1;
    ++r->openCount;
    if (SockConnect(sock, &a->address)) {
      RaceWinner(r, a);
      return;
    }
    i32 e = SockLastError();
    if (e == kSockErrWouldBlock && LoopAddWatcher(r->loop, sock, kPollReadable | kPollWritable, RaceAttemptEvent, a)) {
      a->watching = 1;
      // The timer is needed only while there are addresses left to start.
      if (r->next < r->count) {
        r->staggerTimer = LoopAddOneShotTimer(r->loop, kStaggerMs, RaceStaggerFired, r);
        if (!r->staggerTimer) continue;  // no timer: start the next attempt now
      }
      return;
    }
    if (e != kSockErrWouldBlock) r->stream->osError = MapOsError(e);
    RaceCloseAttempt(r, a);
    a->failed = 1;
  }
  // The list is used up. Attempts that are still open can win yet, so the race is lost only when
  // there are none.
  if (r->openCount == 0) RaceFinish(r, 0);
}

void RaceAttemptEvent(i32 socket, i32 events, void* user) {
  RaceAttempt* a = static_cast<RaceAttempt*>(user);
  RaceContext* r = a->race;
  // Ignores an event that comes after the race was decided or after this attempt gave up its
  // socket.
  if (r->finished || !a->open || a->socket != socket) return;
  // The error is checked before the writable bit, because a failed connect also makes a socket
  // writable.
  i32 soError = SockGetError(socket);
  if (soError != 0) {
    r->stream->osError = MapOsError(soError);
    RaceCloseAttempt(r, a);
    a->failed = 1;
    RaceStartNext(r);
    return;
  }
  if (events & kPollWritable) {
    RaceWinner(r, a);
    return;
  }
  if (events & (kPollError | kPollHangup)) {
    RaceCloseAttempt(r, a);
    a->failed = 1;
    RaceStartNext(r);
  }
}

void RaceStaggerFired(void* user) {
  RaceContext* r = static_cast<RaceContext*>(user);
  r->staggerTimer = 0;
  RaceStartNext(r);
}

void RaceTimeout(void* user) {
  RaceContext* r = static_cast<RaceContext*>(user);
  r->overallTimer = 0;
  if (!TaskWaiterTryFire(&r->waiter)) return;
  r->timedOut = 1;
  // Marks the race as over so that late events do nothing. The open sockets are closed by
  // TcpConnectRace once it runs again.
  r->finished = 1;
  TaskWaiterResume(&r->waiter);
}

}  // namespace

// Connects an unused stream to one address and suspends the calling task until there is an
// outcome. It must run inside a task on a stream that has a loop. A timeout of 0 means no limit.
// Success leaves the socket watched for incoming data.
bool TcpConnectAddr(NTcpStream* s, const NSockAddr* a, u32 timeoutMs) {
  NTask* task = CurrentTask();
  if (!task || !s || !a || TaskIsCancelled(task)) return false;
  s->netError = 0;
  ConnectContext c;
  memset(&c, 0, sizeof(c));
  c.task = task;
  c.setup = 1;
  NLoopTask* held = nullptr;
  TaskWaiterInit(&c.waiter, task, s->loop, &held);
  if (!s->loop || !CancelWaitPrepare(&c.waiter)) return Failed(s, kTcpErrConnect);
  if (s->socket != -1 || s->closed) {
    MemFree(held);
    return Failed(s, kTcpErrConnect);
  }
  StartConnect(s, a, &c);
  c.setup = 0;
  // The outcome was known without waiting, so the task does not yield and the unused wake-up node
  // is freed here.
  if (c.done) {
    MemFree(held);
    s->connectCallback = nullptr;
    return c.result ? true : Failed(s, kTcpErrConnect);
  }
  if (timeoutMs) {
    c.waiter.timerId = LoopAddOneShotTimer(s->loop, timeoutMs, TcpConnectTimeout, &c);
    if (!c.waiter.timerId) {
      MemFree(held);
      s->netError = kTcpErrConnect;
      // The connect is still pending, so the stream is closed to drop its watcher and its pointer
      // to this stack frame.
      TcpStreamClose(s);
      return false;
    }
  }
  // From here on, closing the stream finds the waiter and resumes this task.
  s->connectWaiter = &c.waiter;
  NCancelWait wait;
  CancelWaitRegister(&wait, &c.waiter);
  TaskYield();
  CancelWaitFinish(&wait, &c.waiter);
  if (c.waiter.timerId) LoopCancelTimer(c.waiter.loop, c.waiter.timerId);
  // Closed under the waiting task: the stream may be gone.
  if (c.waiter.closed) return false;
  s->connectWaiter = nullptr;
  if (c.timedOut) {
    s->osError = kIoTimedOut;
    s->netError = kTcpErrTimeout;
    TcpStreamClose(s);
    return false;
  }
  // Checked even when the connect itself succeeded: a cancelled task gets false and a closed
  // stream.
  if (TaskIsCancelled(task)) {
    s->netError = kTcpErrConnect;
    TcpStreamClose(s);
    return false;
  }
  s->connectCallback = nullptr;
  return c.result ? true : Failed(s, kTcpErrConnect);
}

// Tries several addresses with overlapping starts and gives the stream the first socket that
// connects. Addresses without a family or outside the stream's preference are dropped first. Apart
// from recorded errors, the stream is untouched until there is a winner.
bool TcpConnectRace(NTcpStream* s, const NSockAddr* records, i32 count, u32 timeoutMs) {
  NTask* task = CurrentTask();
  if (!task || !s || TaskIsCancelled(task)) return false;
  RaceContext r;
  memset(&r, 0, sizeof(r));
  i32 pref = s->familyPreference;
  for (i32 i = 0; records && i < count && r.count < kMaxAttempts; ++i) {
    u8 f = records[i].family;
    if (f == 0 || ((pref == 4 || pref == 6) && f != pref)) continue;
    RaceAttempt& a = r.attempts[r.count++];
    a.address = records[i];
    a.socket = -1;
    a.race = &r;
  }
  if (r.count == 0) {
    s->netError = kTcpErrConnect;
    return false;
  }
  // A single usable address needs no race; TcpConnectAddr does the same job with the stream's own
  // socket.
  if (r.count == 1) return TcpConnectAddr(s, &r.attempts[0].address, timeoutMs);
  s->netError = 0;
  r.task = task;
  r.loop = s->loop;
  r.stream = s;
  r.winner = -1;
  NLoopTask* held = nullptr;
  TaskWaiterInit(&r.waiter, task, s->loop, &held);
  if (!s->loop || !CancelWaitPrepare(&r.waiter)) return Failed(s, kTcpErrConnect);
  if (timeoutMs) {
    r.overallTimer = LoopAddOneShotTimer(s->loop, timeoutMs, RaceTimeout, &r);
    if (!r.overallTimer) {
      MemFree(held);
      s->netError = kTcpErrConnect;
      return false;
    }
  }
  RaceStartNext(&r);
  NCancelWait wait;
  // CancelWaitFinish below runs even when the race ended without a yield, so the token must read
  // as not registered.
  wait.token = nullptr;
  if (!r.finished) {
    CancelWaitRegister(&wait, &r.waiter);
    r.waiting = 1;
    TaskYield();
    r.waiting = 0;
  }
  CancelWaitFinish(&wait, &r.waiter);
  if (r.overallTimer) LoopCancelTimer(r.loop, r.overallTimer);
  RaceCancelStagger(&r);
  // After a timeout or a cancellation RaceFinish has not run, so the remaining sockets are closed
  // here, before the record they point to disappears.
  r.finished = 1;
  for (RaceAttempt& a : r.attempts) {
    if (a.open) RaceCloseAttempt(&r, &a);
  }
  bool cancelled = TaskIsCancelled(task);
  if (r.timedOut || cancelled) {
    // A winner may exist although the task was cancelled; the stream never receives it, so it has
    // to be closed.
    if (r.winner != -1) SockClose(r.winner);
    if (r.timedOut) {
      s->osError = kIoTimedOut;
      s->netError = kTcpErrTimeout;
    } else {
      s->netError = kTcpErrConnect;
    }
    return false;
  }
  if (r.winner == -1) {
    s->netError = r.bindFailed ? kTcpErrBind : kTcpErrConnect;
    return false;
  }
  s->connecting = 0;
  // Other code can use the stream while this task waits, so it takes the winner only if it still
  // has no socket and is not closed.
  if (s->socket == -1 && !s->closed) {
    s->socket = r.winner;
    s->endOfStream = 0;
    // Earlier attempts that failed have left their error in the stream; it does not apply to the
    // connection that won.
    s->osError = 0;
    SockSetNonBlocking(s->socket, true);
    return TcpWatch(s, kPollReadable);
  }
  SockClose(r.winner);
  s->netError = kTcpErrConnect;
  return false;
}

// Alternates the two families, keeping the order inside each, so that the second attempt of a race
// already tries the other family. With ipv6First, the list 4a, 4b, 6a becomes 6a, 4a, 4b. A list
// with one family stays as it is.
void TcpOrderAddresses(NSockAddr* a, i32 count, bool ipv6First) {
  if (count < 2 || count > kMaxAttempts) return;
  NSockAddr first[kMaxAttempts], second[kMaxAttempts];
  i32 nf = 0, ns = 0;
  u8 firstFamily = ipv6First ? 6 : 4;
  for (i32 i = 0; i < count; ++i) {
    if (a[i].family == firstFamily) {
      first[nf++] = a[i];
    } else {
      second[ns++] = a[i];
    }
  }
  if (nf == 0 || ns == 0) return;
  i32 out = 0, i = 0, k = 0;
  while (i < nf || k < ns) {
    if (i < nf) a[out++] = first[i++];
    if (k < ns) a[out++] = second[k++];
  }
}

bool TcpConnectHost(NTcpStream* s, const char* host, u16 port, u32 timeoutMs) {
  NTask* task = CurrentTask();
  if (!task || !s || !host || TaskIsCancelled(task)) return false;
  u64 deadline = timeoutMs ? MonotonicMs() + timeoutMs : 0;
  // Resolving may use at most half of the time: of 5000 ms it gets 2500, and if it takes 800,
  // connecting has 4200 left. A timeout of 1 would halve to 0, which means no limit, so 1 is used.
  u32 resolveLimit = timeoutMs ? (timeoutMs / 2 ? timeoutMs / 2 : 1) : 0;
  NDnsClient client;
  DnsClientInit(&client, s->loop);
  NSockAddr records[kDnsMaxAddresses];
  u64 start = MonotonicMs();
  i32 n = ResolveHost(&client, host, records, kDnsMaxAddresses, s->familyPreference, resolveLimit);
  s->resolveTimeMs = static_cast<i32>(MonotonicMs() - start);
  if (n <= 0) {
    s->netError = kTcpErrResolve;
    return false;
  }
  u32 left = 0;
  if (timeoutMs) {
    u64 now = MonotonicMs();
    // A remaining time of 0 would mean "no limit" to the connect: a deadline reached is a timeout.
    if (now >= deadline) {
      s->osError = kIoTimedOut;
      s->netError = kTcpErrTimeout;
      return false;
    }
    left = static_cast<u32>(deadline - now);
  }
  // The port is written into each record, as the lookup is by host name only.
  for (i32 i = 0; i < n; ++i) records[i].port = port;
  if (n == 1) return TcpConnectAddr(s, &records[0], left);
  bool v4 = false, v6 = false;
  for (i32 i = 0; i < n; ++i) {
    v4 = v4 || records[i].family == 4;
    v6 = v6 || records[i].family == 6;
  }
  if (v4 && v6) TcpOrderAddresses(records, n, HasIPv6Route());
  return TcpConnectRace(s, records, n, left);
}
