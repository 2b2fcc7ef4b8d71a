/*
 * Moves bytes between a non-blocking socket and tasks that wait for them. The loop reports socket
 * events to TcpStreamEvent, which completes a connect, flushes queued output or reads input, and
 * so resumes the task waiting in TcpConnectAddr, TcpWriteAll or TcpRead. Output the socket refuses
 * waits in the send buffer, and input without a reader waits in the receive buffer. A resumed task
 * or a callback may close or even destroy the stream, so code that runs one holds a guard and
 * checks it before touching the stream again. All of it shares the one watcher on the socket,
 * whose interest follows writeInterest, readPaused and endOfStream.
 */
#include <string.h>

#include "Async/NLoop.h"
#include "Async/NOsError.h"
#include "Async/NPoller.h"
#include "Async/NScheduler.h"
#include "NMemory.h"
#include "NThreadLocal.h"
#include "NTcpStreamInternal.h"

namespace {

const i32 kReadChunk = static_cast<i32>(kLoopScratchBytes);
const i32 kInitialBuffer = 4096;
const i64 kMaxBuffer = 0x7FFFFFFF;
const i32 kExactAbove = 0x3FFFFFFF;

// Negative values are errors; a stream without one yields the fallback.
i32 ErrorOr(const NTcpStream* s, i32 fallback) { return s->osError < 0 ? s->osError : fallback; }

// Doubles from the current capacity, or from 4096, until needed fits: 4096 with 10000 needed goes
// to 8192 and then 16384. Above 0x3FFFFFFF another doubling would leave the i32 range, so the
// exact size is returned; callers have limited needed to kMaxBuffer.
i32 GrownCapacity(i32 current, i64 needed) {
  i64 cap = current ? current : kInitialBuffer;
  while (cap < needed) {
    if (cap > kExactAbove) return static_cast<i32>(needed);
    cap *= 2;
  }
  return static_cast<i32>(cap);
}

// Adds bytes to the unread part of the receive buffer, at its end or (for bytes that came first) at its
// front. False with OS error -31 when it cannot grow.
bool TcpReceiveAdd(NTcpStream* s, const u8* bytes, i32 n, bool front) {
  if (n <= 0) return true;
  i32 unread = s->recvLength - s->recvConsumed;
  // Bytes already read are squeezed out first, so the unread part starts at offset 0 for
  // everything below.
  if (s->recvConsumed > 0) {
    memmove(s->recvBuffer, s->recvBuffer + s->recvConsumed, static_cast<size_t>(unread));
    s->recvLength = unread;
    s->recvConsumed = 0;
  }
  i64 total = static_cast<i64>(unread) + n;
  if (total > kMaxBuffer) {
    s->osError = kIoNoMemory;
    return false;
  }
  if (total > s->recvCapacity) {
    i32 cap = GrownCapacity(s->recvCapacity, total);
    u8* grown = static_cast<u8*>(MemRealloc(s->recvBuffer, static_cast<u64>(cap)));
    // A failed realloc leaves the old block in place, so the unread bytes survive.
    if (!grown) {
      s->osError = kIoNoMemory;
      return false;
    }
    s->recvBuffer = grown;
    s->recvCapacity = cap;
  }
  if (front) {
    // Opens a gap of n bytes before the unread ones; memmove is needed because the ranges overlap.
    memmove(s->recvBuffer + n, s->recvBuffer, static_cast<size_t>(unread));
    memcpy(s->recvBuffer, bytes, static_cast<size_t>(n));
  } else {
    memcpy(s->recvBuffer + unread, bytes, static_cast<size_t>(n));
  }
  s->recvLength = static_cast<i32>(total);
  return true;
}

// Appends bytes behind those still waiting and makes sure the loop reports when the socket can
// take more. False means that nothing was queued.
bool TcpSendQueue(NTcpStream* s, const u8* bytes, i32 n) {
  i32 pending = s->sendEnd - s->sendStart;
  i64 total = static_cast<i64>(pending) + n;
  if (total > kMaxBuffer) return false;
  if (total > s->sendCapacity) {
    i32 cap = GrownCapacity(s->sendCapacity, total);
    u8* grown = static_cast<u8*>(MemAlloc(static_cast<u64>(cap)));
    if (!grown) return false;
    // Just the pending bytes are carried over, to the front of the new block, which drops the part
    // already sent.
    if (pending) memcpy(grown, s->sendBuffer + s->sendStart, static_cast<size_t>(pending));
    MemFree(s->sendBuffer);
    s->sendBuffer = grown;
    s->sendCapacity = cap;
    s->sendStart = 0;
    s->sendEnd = pending;
  } else if (s->sendCapacity - s->sendEnd < n) {
    // There is room in total but not behind the last byte. With capacity 4096, pending bytes at
    // 3000..4000 and n = 500, the tail has 96 free, so the 1000 pending bytes move to the front.
    memmove(s->sendBuffer, s->sendBuffer + s->sendStart, static_cast<size_t>(pending));
    s->sendStart = 0;
    s->sendEnd = pending;
  }
  memcpy(s->sendBuffer + s->sendEnd, bytes, static_cast<size_t>(n));
  s->sendEnd += n;
  if (!s->writeInterest) {
    i32 interest = kPollWritable | (s->endOfStream || s->readPaused ? 0 : kPollReadable);
    // A stream whose reading is paused or ended may have no watcher at all, so it has to be added
    // rather than modified.
    if (LoopHasWatcher(s->loop, s->socket)) {
      LoopModifyWatcher(s->loop, s->socket, interest);
    } else {
      LoopAddWatcher(s->loop, s->socket, interest, TcpStreamEvent, s);
    }
    s->writeInterest = 1;
  }
  return true;
}

// Sends queued bytes; true when a callback it ran destroyed the stream.
bool TcpFlush(NTcpStream* s) {
  while (s->sendStart < s->sendEnd) {
    i32 n = SockSend(s->socket, s->sendBuffer + s->sendStart, s->sendEnd - s->sendStart);
    if (n > 0) {
      s->sendStart += n;
      continue;
    }
    if (n < 0) {
      i32 e = SockLastError();
      if (e == kSockErrInterrupted) continue;
      // The socket is full again. Write interest stays on, and the next writable event continues
      // from sendStart.
      if (e == kSockErrWouldBlock) return false;
    }
    if (s->osError == 0) s->osError = LastSocketError();
    return TcpCloseInternal(s);
  }
  s->sendStart = s->sendEnd = 0;
  if (s->writeInterest) {
    // With neither reading nor writing wanted, the watcher is removed altogether.
    if (s->endOfStream || s->readPaused) {
      LoopRemoveWatcher(s->loop, s->socket);
    } else {
      LoopModifyWatcher(s->loop, s->socket, kPollReadable);
    }
    s->writeInterest = 0;
  }
  NTaskWaiter* w = s->writeWaiter;
  // Taken out before the resume, because the resumed task may write again and register a new
  // waiter.
  s->writeWaiter = nullptr;
  if (!w || !TaskWaiterTryFire(w)) return false;
  NTcpGuard g;
  TcpGuardEnter(&g, s);
  TaskWaiterResume(w);
  return !TcpGuardLeave(&g);
}

void CompleteReading(NTcpStream* s, NTcpGuard* g, i32 events);

i32 Unread(const NTcpStream* s) { return s->recvLength - s->recvConsumed; }

// Drops read interest while kTcpReceiveBound bytes wait unread, and takes it up again once a reader has
// drained the buffer below the bound.
void TcpPauseReadingIfFull(NTcpStream* s) {
  // Limits how much a fast sender can pile up while nobody reads. A pending write keeps the
  // watcher, with write interest only.
  if (s->readPaused || s->closed || s->socket == -1 || Unread(s) < kTcpReceiveBound) return;
  s->readPaused = 1;
  if (s->writeInterest) {
    LoopModifyWatcher(s->loop, s->socket, kPollWritable);
  } else {
    LoopRemoveWatcher(s->loop, s->socket);
  }
}

void TcpResumeReadingIfDrained(NTcpStream* s) {
  if (!s->readPaused || Unread(s) >= kTcpReceiveBound) return;
  s->readPaused = 0;
  // The pause mark is cleared in any case, but a stream that has ended or closed gets no new read
  // interest.
  if (s->closed || s->socket == -1 || s->endOfStream) return;
  i32 interest = kPollReadable | (s->writeInterest ? kPollWritable : 0);
  if (LoopHasWatcher(s->loop, s->socket)) {
    LoopModifyWatcher(s->loop, s->socket, interest);
  } else {
    LoopAddWatcher(s->loop, s->socket, interest, TcpStreamEvent, s);
  }
}

}  // namespace

// Kept out of line: the guard's address stays in the stream only until TcpGuardLeave, which the
// compiler cannot see through the callbacks in between.
__attribute__((noinline)) void TcpGuardEnter(NTcpGuard* g, NTcpStream* s) {
  g->stream = s;
  g->destroyed = 0;
  // Guards nest: the stream points at the innermost flag, and each guard remembers the one outside
  // it.
  g->outer = s->destroyedFlag;
  s->destroyedFlag = &g->destroyed;
}

// True while the stream still exists. Guards must be left in the reverse order of entry. After a
// destruction the stream is not touched; the news is passed to the next outer guard instead, so
// every frame on the stack learns of it.
bool TcpGuardLeave(NTcpGuard* g) {
  if (g->destroyed) {
    if (g->outer) *g->outer = 1;
    return false;
  }
  g->stream->destroyedFlag = g->outer;
  return true;
}

// Puts the socket under the loop's watch. On failure it closes the socket and clears
// connectCallback, so the caller has to report the failure to the waiting side itself, as
// StartConnect does.
bool TcpWatch(NTcpStream* s, i32 interest) {
  if (LoopAddWatcher(s->loop, s->socket, interest, TcpStreamEvent, s)) return true;
  SockClose(s->socket);
  s->socket = -1;
  s->connectCallback = nullptr;
  s->connecting = 0;
  s->netError = kTcpErrConnect;
  return false;
}

// Overwrites the whole record without releasing anything, so it is meant for fresh memory or a
// stream already destroyed. The family preference comes from the current thread.
NTcpStream* TcpStreamInit(NTcpStream* s, NLoop* loop) {
  memset(s, 0, sizeof(*s));
  s->loop = loop;
  s->socket = -1;
  s->familyPreference = ThreadLocal()->tcpValue;
  return s;
}

// Affects streams initialised on this thread from now on. The previous value is returned so that a
// caller can put it back.
i32 SetThreadIpFamily(i32 family) {
  NThreadLocal* tl = ThreadLocal();
  i32 previous = tl->tcpValue;
  tl->tcpValue = family;
  return previous;
}

// Closes the socket, then wakes whoever waits on the stream. Returns true when one of them
// destroyed it. The closed mark is set first, so a nested or repeated call does nothing. The
// receive buffer is kept, and TcpRead can still hand out what arrived before the close.
bool TcpCloseInternal(NTcpStream* s) {
  if (s->closed) return false;
  s->closed = 1;
  s->connecting = 0;
  s->connectCallback = nullptr;
  s->dataCallback = nullptr;
  s->directTarget = nullptr;
  if (s->socket != -1) {
    // The watcher is removed while the socket number is still valid.
    if (s->loop) LoopRemoveWatcher(s->loop, s->socket);
    SockClose(s->socket);
    s->socket = -1;
  }
  MemFree(s->sendBuffer);
  s->sendBuffer = nullptr;
  s->sendCapacity = s->sendStart = s->sendEnd = 0;
  s->writeInterest = 0;
  NTcpCloseCallback closeCallback = s->closeCallback;
  void* closeUser = s->closeUser;
  s->closeCallback = nullptr;
  NTcpGuard g;
  TcpGuardEnter(&g, s);
  for (int i = 0; i < 2; ++i) {
    NTaskWaiter** slot = i == 0 ? &s->connectWaiter : &s->writeWaiter;
    NTaskWaiter* w = *slot;
    *slot = nullptr;
    if (!w) continue;
    // Set even if another wake-up has already won the flag: the waiting code checks it to know
    // that it must not touch the stream.
    w->closed = 1;
    w->error = ErrorOr(s, kIoNotConnected);
    if (TaskWaiterTryFire(w)) {
      TaskWaiterResume(w);
      // The stream is gone, so neither the second waiter slot nor the close callback may be used.
      if (g.destroyed) return !TcpGuardLeave(&g);
    }
  }
  if (closeCallback) closeCallback(s, closeUser);
  return !TcpGuardLeave(&g);
}

void TcpStreamClose(NTcpStream* s) {
  if (s) TcpCloseInternal(s);
}

void TcpStreamDestroy(NTcpStream* s) {
  if (!s) return;
  // Tells the innermost guard on the stack; TcpGuardLeave passes it outwards. The pointer is then
  // cleared so that the guard taken by the close below does not link to it. The record itself is
  // not freed here.
  if (s->destroyedFlag) *s->destroyedFlag = 1;
  s->destroyedFlag = nullptr;
  TcpCloseInternal(s);
  MemFree(s->recvBuffer);
  s->recvBuffer = nullptr;
  s->recvCapacity = s->recvLength = s->recvConsumed = 0;
  StringRelease(&s->bindAddress);
  s->destroyedFlag = nullptr;
}

bool TcpSetNoDelay(NTcpStream* s, bool on) { return s && s->socket != -1 && SockSetNoDelay(s->socket, on); }

// Handles one loop event in a fixed order: the outcome of a connect, then errors and hangups with
// nothing to read, then queued output, then input. After each step that can run other code, the
// guard or the closed mark decides whether to go on.
void TcpStreamEvent(i32 socket, i32 events, void* user) {
  NTcpStream* s = static_cast<NTcpStream*>(user);
  NTcpGuard g;
  TcpGuardEnter(&g, s);
  if (s->connecting) {
    i32 soError = SockGetError(s->socket);
    if (soError != 0) s->osError = MapOsError(soError);
    s->connecting = 0;
    // Bytes written during the connect are waiting, so write interest is kept for them; otherwise
    // the watcher is cut down to reading.
    if (s->sendEnd > s->sendStart) {
      s->writeInterest = 1;
    } else {
      LoopModifyWatcher(s->loop, s->socket, kPollReadable);
      s->writeInterest = 0;
    }
    if (s->connectCallback) {
      s->connectCallback(s, soError == 0, s->connectUser);
      if (g.destroyed) {
        TcpGuardLeave(&g);
        return;
      }
    }
    if (s->closed) {
      TcpGuardLeave(&g);
      return;
    }
    if (soError != 0) {
      TcpCloseInternal(s);
      TcpGuardLeave(&g);
      return;
    }
  }
  // A reset is an error even where the system then hands recv a plain end (Wine does): only an orderly
  // end may end a body whose length is the connection's.
  if ((events & kPollError) && s->osError == 0) s->osError = kIoReset;
  // When the event is also readable, the data still in the socket is read first, and
  // CompleteReading finds the end or the error itself.
  if ((events & (kPollError | kPollHangup)) && !(events & kPollReadable)) {
    if ((events & kPollWritable) && s->writeInterest) {
      TcpFlush(s);
    } else {
      i32 soError = SockGetError(s->socket);
      if (soError != 0) {
        s->osError = MapOsError(soError);
      } else {
        // A hangup without a socket error is an orderly end of the stream.
        s->endOfStream = 1;
      }
      TcpCloseInternal(s);
    }
    TcpGuardLeave(&g);
    return;
  }
  if ((events & kPollWritable) && s->writeInterest) {
    if (TcpFlush(s) || g.destroyed || s->closed) {
      TcpGuardLeave(&g);
      return;
    }
  }
  if (events & kPollReadable) CompleteReading(s, &g, events);
  TcpGuardLeave(&g);
}

namespace {

// Reads what the socket has and delivers it. A waiting reader's own buffer is filled first, which
// saves a copy, and further bytes go to the loop's scratch memory, up to kReadChunk per event.
// Data is delivered before an end or an error closes the stream, so the last bytes are not lost.
void CompleteReading(NTcpStream* s, NTcpGuard* g, i32 events) {
  NLoop* loop = s->loop;
  u8* scratch = static_cast<u8*>(LoopBorrowScratch(s->loop));
  if (!scratch) return;
  bool eof = false, failed = false;
  u8* direct = nullptr;
  i32 directCount = 0;
  if (s->directTarget) {
    i32 n = SockRecv(s->socket, s->directTarget, s->directCapacity);
    if (n > 0) {
      direct = s->directTarget;
      directCount = n;
      // The target serves one receive; the reader's buffer must not be written again after it has
      // been handed over.
      s->directTarget = nullptr;
    } else if (n == 0) {
      s->directTarget = nullptr;
      eof = true;
    } else {
      i32 e = SockLastError();
      if (e != kSockErrWouldBlock && e != kSockErrInterrupted) {
        s->osError = MapOsError(e);
        s->directTarget = nullptr;
        LoopReturnScratch(s->loop, scratch);
        TcpCloseInternal(s);
        return;
      }
    }
  }
  i32 total = 0;
  while (!eof && total < kReadChunk) {
    i32 asked = kReadChunk - total;
    i32 n = SockRecv(s->socket, scratch + total, asked);
    if (n > 0) {
      total += n;
      // Fewer bytes than asked for means the socket is empty for now, so another call is saved.
      if (n < asked) break;
    } else if (n == 0) {
      eof = true;
    } else {
      i32 e = SockLastError();
      if (e != kSockErrWouldBlock && e != kSockErrInterrupted) {
        s->osError = MapOsError(e);
        failed = true;
      }
      break;
    }
  }
  if (eof) s->endOfStream = 1;
  if (directCount > 0) {
    // Later bytes wait in the buffer before the reader runs, so a reader that reads again finds them.
    if (total > 0 && !TcpReceiveAdd(s, scratch, total, false)) failed = true;
    // Without a callback the direct bytes go to the front of the buffer, since they arrived before
    // the scratch bytes stored just above.
    if (s->dataCallback) {
      s->dataCallback(s, direct, directCount, s->dataUser);
    } else if (!TcpReceiveAdd(s, direct, directCount, true)) {
      failed = true;
    }
  } else if (total > 0) {
    if (s->dataCallback) {
      s->dataCallback(s, scratch, total, s->dataUser);
      // The data callback returns nothing, so a failure to store bytes shows only in the stream's
      // error.
      if (!g->destroyed && s->osError == kIoNoMemory) failed = true;
    } else if (!TcpReceiveAdd(s, scratch, total, false)) {
      failed = true;
    }
  }
  // The loop outlives its streams, so the scratch goes back even when a callback destroyed the stream.
  LoopReturnScratch(loop, scratch);
  if (g->destroyed || s->closed) return;
  if (failed || eof) {
    TcpCloseInternal(s);
    return;
  }
  // Checked after delivery, when a reader has had its chance to take bytes out.
  TcpPauseReadingIfFull(s);
}

struct ReadContext {
  NTcpStream* stream;
  u8* buffer;
  i32 capacity;
  i32 result;
  u8 done;
  u8 timedOut;
  u8 gotData;
  NTaskWaiter waiter;
};

// Data callback during TcpRead. Bytes received directly are already in the reader's buffer and
// need no copy. Others are copied up to its capacity and the rest is queued: with room for 100 and
// 300 received, 100 are returned and 200 wait for the next read.
void TcpReadData(NTcpStream* s, const u8* bytes, i32 length, void* user) {
  ReadContext* c = static_cast<ReadContext*>(user);
  if (!TaskWaiterTryFire(&c->waiter)) {
    // Another wake-up (a cancel on its way) won: keep the bytes, in order, for the next read.
    TcpReceiveAdd(s, bytes, length, bytes == c->buffer);
    return;
  }
  if (bytes == c->buffer) {
    c->result = length;
  } else {
    i32 n = length < c->capacity ? length : c->capacity;
    memcpy(c->buffer, bytes, static_cast<size_t>(n));
    c->result = n;
    // If the rest cannot be stored, the read reports the error rather than a count that would hide
    // lost bytes.
    if (length > n && !TcpReceiveAdd(s, bytes + n, length - n, false)) c->result = kIoNoMemory;
  }
  c->gotData = c->result > 0;
  c->done = 1;
  TaskWaiterResume(&c->waiter);
}

void TcpReadClosed(NTcpStream* s, void* user) {
  ReadContext* c = static_cast<ReadContext*>(user);
  // Marked before the flag is tried: even if a timeout or cancel has won, TcpRead must learn that
  // the stream may be gone.
  c->waiter.closed = 1;
  if (!TaskWaiterTryFire(&c->waiter)) return;
  // An orderly close gives 0, an error its negative code.
  c->result = ErrorOr(s, 0);
  c->done = 1;
  TaskWaiterResume(&c->waiter);
}

void TcpReadTimeout(void* user) {
  ReadContext* c = static_cast<ReadContext*>(user);
  c->waiter.timerId = 0;
  if (!TaskWaiterTryFire(&c->waiter)) return;
  c->result = kIoTimedOut;
  c->done = 1;
  c->timedOut = 1;
  TaskWaiterResume(&c->waiter);
}

}  // namespace

// Returns the number of bytes read, 0 at an orderly end, or a negative error. It may return fewer
// bytes than the capacity. Buffered bytes are returned at once, even from a closed stream;
// otherwise the task waits for data, close, timeout or cancellation. The buffer must stay valid
// until the call returns, as the loop receives straight into it.
i32 TcpRead(NTcpStream* s, void* buffer, i32 capacity, u32 timeoutMs) {
  NTask* task = CurrentTask();
  if (!task || !s || !buffer || capacity <= 0) return kIoInvalidArgument;
  if (TaskIsCancelled(task)) return kIoCancelled;
  i32 unread = s->recvLength - s->recvConsumed;
  if (unread > 0) {
    i32 n = unread < capacity ? unread : capacity;
    memcpy(buffer, s->recvBuffer + s->recvConsumed, static_cast<size_t>(n));
    s->recvConsumed += n;
    if (s->recvConsumed == s->recvLength) s->recvConsumed = s->recvLength = 0;
    // Taking bytes out may bring the buffer below the bound, and reading from the socket then
    // starts again.
    TcpResumeReadingIfDrained(s);
    return n;
  }
  if (s->endOfStream) return ErrorOr(s, 0);
  if (s->closed || s->socket == -1) return ErrorOr(s, -1);

  ReadContext c;
  memset(&c, 0, sizeof(c));
  c.stream = s;
  c.buffer = static_cast<u8*>(buffer);
  c.capacity = capacity;
  c.result = -1;
  NLoopTask* held = nullptr;
  TaskWaiterInit(&c.waiter, task, s->loop, &held);
  if (!CancelWaitPrepare(&c.waiter)) {
    s->osError = kIoNoMemory;
    return kIoNoMemory;
  }
  // The stream's callbacks are borrowed for the length of the wait and put back afterwards.
  NTcpDataCallback savedData = s->dataCallback;
  void* savedDataUser = s->dataUser;
  NTcpCloseCallback savedClose = s->closeCallback;
  void* savedCloseUser = s->closeUser;
  s->dataCallback = TcpReadData;
  s->dataUser = &c;
  s->closeCallback = TcpReadClosed;
  s->closeUser = &c;
  if (timeoutMs) {
    c.waiter.timerId = LoopAddOneShotTimer(s->loop, timeoutMs, TcpReadTimeout, &c);
    if (!c.waiter.timerId) {
      s->dataCallback = savedData;
      s->dataUser = savedDataUser;
      s->closeCallback = savedClose;
      s->closeUser = savedCloseUser;
      MemFree(held);
      s->osError = kIoNoMemory;
      return kIoNoMemory;
    }
  }
  // Set after the last step that can fail, so the early returns above leave no pointer to the
  // caller's buffer in the stream.
  s->directTarget = c.buffer;
  s->directCapacity = capacity;
  NCancelWait wait;
  CancelWaitRegister(&wait, &c.waiter);
  TaskYield();
  CancelWaitFinish(&wait, &c.waiter);
  if (c.waiter.timerId) LoopCancelTimer(c.waiter.loop, c.waiter.timerId);
  // A stream that closed under the reader may already be gone: touch it only when it did not.
  if (!c.waiter.closed) {
    s->dataCallback = savedData;
    s->dataUser = savedDataUser;
    s->closeCallback = savedClose;
    s->closeUser = savedCloseUser;
    // After a timeout or a cancellation no receive has cleared the target, and the caller's buffer
    // may soon be gone.
    s->directTarget = nullptr;
  }
  // Bytes already handed over are returned; the next call reports the cancellation.
  if (!c.gotData && TaskIsCancelled(task)) return kIoCancelled;
  return c.result;
}

// Sends without waiting and queues what the socket does not take. Queued bytes count as written,
// so the result is normally length. A smaller positive result means part was sent and the rest
// could not be queued.
i32 TcpWrite(NTcpStream* s, const void* data, i32 length) {
  if (!s || s->closed || s->socket == -1 || length < 0) return -1;
  if (length == 0) return 0;
  if (!data) return -1;
  const u8* bytes = static_cast<const u8*>(data);
  if (!s->connecting && s->sendEnd > s->sendStart) {
    NTcpGuard g;
    TcpGuardEnter(&g, s);
    // Older bytes go first. The flush may resume another writer, which can close or destroy the
    // stream, hence the guard.
    bool destroyed = TcpFlush(s);
    if (!TcpGuardLeave(&g) || destroyed || s->closed) return -1;
  }
  // While anything is queued, or the connect is pending, new bytes must line up behind it to keep
  // the order.
  if (s->connecting || s->sendEnd > s->sendStart) {
    if (!TcpSendQueue(s, bytes, length)) {
      s->osError = kIoNoMemory;
      return kIoNoMemory;
    }
    return length;
  }
  i32 sent = 0;
  while (sent < length) {
    i32 n = SockSend(s->socket, bytes + sent, length - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n < 0) {
      i32 e = SockLastError();
      if (e == kSockErrInterrupted) continue;
      if (e == kSockErrWouldBlock) {
        if (!TcpSendQueue(s, bytes + sent, length - sent)) {
          s->osError = kIoNoMemory;
          return sent > 0 ? sent : kIoNoMemory;
        }
        return length;
      }
    }
    if (s->osError == 0) s->osError = LastSocketError();
    TcpCloseInternal(s);
    return -1;
  }
  return length;
}

// Writes everything and, if some of it had to be queued, suspends the task until the send buffer
// has drained. Returns length or a negative error.
i32 TcpWriteAll(NTcpStream* s, const void* bytes, i32 length) {
  NTask* task = CurrentTask();
  if (!task || !s || !bytes || length < 1) return kIoInvalidArgument;
  if (TaskIsCancelled(task)) return kIoCancelled;
  if (s->closed || s->socket == -1) return ErrorOr(s, kIoNotConnected);
  NTaskWaiter w;
  NLoopTask* held = nullptr;
  TaskWaiterInit(&w, task, s->loop, &held);
  // The wake-up node is allocated before a byte is sent, so running out of memory for it cannot
  // leave a partial write.
  if (!CancelWaitPrepare(&w)) return kIoNoMemory;
  NTcpGuard g;
  TcpGuardEnter(&g, s);
  i32 r = TcpWrite(s, bytes, length);
  // The stream was destroyed during the write, so not even its error can be read.
  if (!TcpGuardLeave(&g)) {
    MemFree(held);
    return kIoNotConnected;
  }
  if (r < 0) {
    MemFree(held);
    return s->osError < 0 ? s->osError : LastSocketError();
  }
  if (r < length) {
    // Part went out and the rest could not be queued: the stream no longer carries what the caller
    // wrote, so this is a failure, not a short success.
    MemFree(held);
    return ErrorOr(s, kIoNoMemory);
  }
  if (s->sendEnd > s->sendStart) {
    // TcpFlush resumes this waiter when the queue is empty, and TcpCloseInternal does so when the
    // stream closes.
    s->writeWaiter = &w;
    NCancelWait wait;
    CancelWaitRegister(&wait, &w);
    TaskYield();
    CancelWaitFinish(&wait, &w);
    // Tested before any use of s, which may no longer exist; the error was copied into the waiter
    // for this case.
    if (w.closed) return TaskIsCancelled(task) ? kIoCancelled : w.error;
    // A cancellation leaves the waiter registered. It lives on this stack frame, so the stream
    // must forget it before the return.
    if (s->writeWaiter == &w) s->writeWaiter = nullptr;
    if (TaskIsCancelled(task)) return kIoCancelled;
    if (s->closed) return ErrorOr(s, kIoNotConnected);
    return length;
  }
  MemFree(held);
  return length;
}
