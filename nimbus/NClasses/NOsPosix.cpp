// POSIX stand-ins for the Win32 services of the runtime core. Heaps are plain malloc so that the
// sanitizers see every block; locks and threads are pthreads.
#include "NOs.h"
#include "NClock.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

// The accessors below reinterpret the raw storage as pthread objects, so a platform with larger
// ones must fail to compile.
static_assert(sizeof(pthread_mutex_t) <= sizeof(NCriticalSection), "critical section storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(NConditionVariable), "condition storage");

static pthread_mutex_t* Mx(NCriticalSection* cs) { return reinterpret_cast<pthread_mutex_t*>(cs->storage); }
static pthread_cond_t* Cv(NConditionVariable* cv) { return reinterpret_cast<pthread_cond_t*>(cv->storage); }

// A heap handle only needs to be a distinct non-null value; blocks live in the C heap.
static char g_heapToken[4];

void* OsHeapCreate(u32, u64, u64) { return g_heapToken; }
bool OsHeapDestroy(void*) { return true; }
void* OsHeapAlloc(void*, u64 n, bool zero) { return zero ? calloc(1, n) : malloc(n); }
void* OsHeapRealloc(void*, void* p, u64 n) { return realloc(p, n); }
void OsHeapFree(void*, void* p) { free(p); }

void OsCriticalSectionInit(NCriticalSection* cs, u32) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A Win32 critical section may be entered again by its owner; a default pthread mutex does not
  // promise that.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(Mx(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}
void OsCriticalSectionDelete(NCriticalSection* cs) { pthread_mutex_destroy(Mx(cs)); }
void OsCriticalSectionEnter(NCriticalSection* cs) { pthread_mutex_lock(Mx(cs)); }
void OsCriticalSectionLeave(NCriticalSection* cs) { pthread_mutex_unlock(Mx(cs)); }

void OsConditionInit(NConditionVariable* cv) { pthread_cond_init(Cv(cv), nullptr); }
void OsConditionDelete(NConditionVariable* cv) { pthread_cond_destroy(Cv(cv)); }

// The absolute time timeoutMs from now, as the timed pthread waits want it.
static timespec DeadlineAfter(u32 timeoutMs) {
  timespec ts;
  // Condition variables with default attributes measure their deadline against the realtime clock,
  // so the deadline has to come from the same one.
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // Carries into the seconds, since tv_nsec must stay below one billion. 1500 ms added at 10.7 s
  // gives 11 s and 1,200,000,000 ns, which becomes 12 s and 200,000,000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool OsConditionSleep(NConditionVariable* cv, NCriticalSection* cs, u32 timeoutMs) {
  // A true result can also be a spurious wakeup, so callers must test their own condition again.
  if (timeoutMs == 0xFFFFFFFFu) return pthread_cond_wait(Cv(cv), Mx(cs)) == 0;
  timespec ts = DeadlineAfter(timeoutMs);
  return pthread_cond_timedwait(Cv(cv), Mx(cs), &ts) == 0;
}
void OsConditionWake(NConditionVariable* cv) { pthread_cond_signal(Cv(cv)); }
void OsConditionWakeAll(NConditionVariable* cv) { pthread_cond_broadcast(Cv(cv)); }

namespace {
// A manual stand-in for a Win32 event or thread handle: a flag under a mutex with a condition.
struct PosixEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
};

// Shared by the new thread and the holder of its handle; whichever lets go last frees it. The
// mutex and condition in done serve twice, first to announce tid and later to announce the end of
// the thread.
struct PosixThread {
  pthread_t thread;
  NOsThreadMain main;
  void* argument;
  PosixEvent done;
  u32 exitCode;
  u32 tid;   // published by the new thread before it runs main
  i32 refs;  // the thread itself and the handle holder
};

void EventInit(PosixEvent* e) {
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_cond_init(&e->cond, nullptr);
  e->signalled = false;
}

void EventDestroy(PosixEvent* e) {
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
}

void ThreadRelease(PosixThread* t) {
  // Acquire-release ordering makes the other side's last writes visible to the thread that
  // destroys the record.
  if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) == 0) {
    EventDestroy(&t->done);
    free(t);
  }
}

// Runs on the new thread in two locked steps around main: it publishes tid, which OsThreadCreate
// is waiting for, and afterwards the exit code together with the signalled flag. A waiter that
// sees the flag under the mutex therefore also sees the code.
void* PosixThreadMain(void* p) {
  PosixThread* t = static_cast<PosixThread*>(p);
  pthread_mutex_lock(&t->done.mutex);
  t->tid = static_cast<u32>(syscall(SYS_gettid));
  pthread_cond_broadcast(&t->done.cond);
  pthread_mutex_unlock(&t->done.mutex);
  u32 code = t->main(t->argument);
  pthread_mutex_lock(&t->done.mutex);
  t->exitCode = code;
  t->done.signalled = true;
  pthread_cond_broadcast(&t->done.cond);
  pthread_mutex_unlock(&t->done.mutex);
  // This may free the record, so t must not be touched afterwards.
  ThreadRelease(t);
  return nullptr;
}
}  // namespace

bool OsThreadCreate(NOsThreadMain main, void* argument, u32 stackSize, u32, bool, void** handle, u32* threadId) {
  PosixThread* t = static_cast<PosixThread*>(calloc(1, sizeof(PosixThread)));
  if (!t) return false;
  t->main = main;
  t->argument = argument;
  // Both references exist before the thread starts; a thread that finishes at once can then not
  // free the record while the creator still reads tid.
  t->refs = 2;
  EventInit(&t->done);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is reported through done, so the system can reclaim it by
  // itself.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, 0 included, keep the default stack size.
  if (stackSize >= 65536) pthread_attr_setstacksize(&attr, stackSize);
  int rc = pthread_create(&t->thread, &attr, PosixThreadMain, t);
  pthread_attr_destroy(&attr);
  // No thread took its reference, so the record is torn down directly instead of through
  // ThreadRelease.
  if (rc != 0) {
    EventDestroy(&t->done);
    free(t);
    return false;
  }
  // The kernel id is only known inside the new thread: wait until it has published it.
  pthread_mutex_lock(&t->done.mutex);
  while (t->tid == 0) pthread_cond_wait(&t->done.cond, &t->done.mutex);
  *threadId = t->tid;
  pthread_mutex_unlock(&t->done.mutex);
  *handle = t;
  return true;
}

// Leaves the flag set, so repeated waits on a finished thread succeed at once. A timeout of 0 only
// polls.
bool OsThreadWait(void* handle, u32 timeoutMs) {
  PosixThread* t = static_cast<PosixThread*>(handle);
  pthread_mutex_lock(&t->done.mutex);
  if (timeoutMs == 0xFFFFFFFFu) {
    while (!t->done.signalled) pthread_cond_wait(&t->done.cond, &t->done.mutex);
  } else if (!t->done.signalled && timeoutMs > 0) {
    // Computed once, outside the loop, so that spurious wakeups do not lengthen the total wait.
    timespec ts = DeadlineAfter(timeoutMs);
    while (!t->done.signalled) {
      if (pthread_cond_timedwait(&t->done.cond, &t->done.mutex, &ts) == ETIMEDOUT) break;
    }
  }
  // Read again after a timeout: an end signalled at the last moment still counts as done.
  bool done = t->done.signalled;
  pthread_mutex_unlock(&t->done.mutex);
  return done;
}

// Reads without the lock, so call it after OsThreadWait has returned true; until main returns, the
// value is the 0 left by calloc.
i64 OsThreadExitCode(void* handle) { return static_cast<PosixThread*>(handle)->exitCode; }
void OsThreadCloseHandle(void* handle) { ThreadRelease(static_cast<PosixThread*>(handle)); }

u32 OsCurrentThreadId() { return static_cast<u32>(syscall(SYS_gettid)); }

void OsSleepMs(u32 ms) {
  timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the remaining time back into ts, so the loop sleeps only for
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void* OsEventCreate() {
  PosixEvent* e = static_cast<PosixEvent*>(calloc(1, sizeof(PosixEvent)));
  if (e) EventInit(e);
  return e;
}

void OsEventSet(void* event) {
  PosixEvent* e = static_cast<PosixEvent*>(event);
  pthread_mutex_lock(&e->mutex);
  // The flag stays set until a waiter consumes it, so a set that comes before the wait is not
  // lost, but two sets in a row release just one wait.
  e->signalled = true;
  pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

void OsEventReset(void* event) {
  PosixEvent* e = static_cast<PosixEvent*>(event);
  pthread_mutex_lock(&e->mutex);
  e->signalled = false;
  pthread_mutex_unlock(&e->mutex);
}

void OsEventWait(void* event) {
  PosixEvent* e = static_cast<PosixEvent*>(event);
  pthread_mutex_lock(&e->mutex);
  while (!e->signalled) pthread_cond_wait(&e->cond, &e->mutex);
  e->signalled = false;  // auto-reset
  pthread_mutex_unlock(&e->mutex);
}

void OsEventClose(void* event) {
  PosixEvent* e = static_cast<PosixEvent*>(event);
  EventDestroy(e);
  free(e);
}

// OsPerformanceCounter counts nanoseconds, so the frequency is one billion ticks per second; the
// two must change together.
u64 OsPerformanceFrequency() { return 1000000000ull; }

u64 OsPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u64 OsSystemFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds and nanoseconds both become 100 ns units before the epoch offset is added: 1 s and 500
  // ns give 10,000,005.
  return static_cast<u64>(ts.tv_sec) * 10000000ull + static_cast<u64>(ts.tv_nsec) / 100 + kFileTimeUnixEpoch;
}

void OsLocalTime(NLocalTime* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  *out = {static_cast<u16>(t.tm_year + 1900), static_cast<u16>(t.tm_mon + 1), static_cast<u16>(t.tm_mday),
          static_cast<u16>(t.tm_hour), static_cast<u16>(t.tm_min), static_cast<u16>(t.tm_sec),
          static_cast<u16>(ts.tv_nsec / 1000000)};
}

u32 OsGetLastError() { return static_cast<u32>(errno); }
void OsSetLastError(u32 value) { errno = static_cast<int>(value); }

void OsConsoleWrite(NConsoleStream stream, const char* text, i32 length, u16, bool) {
  int fd = stream == kConsoleOut ? 1 : 2;
  while (length > 0) {
    // write may accept only part of the text, so the loop advances by what was taken; an error
    // drops the rest of the line.
    ssize_t n = write(fd, text, static_cast<size_t>(length));
    if (n <= 0) return;
    text += n;
    length -= static_cast<i32>(n);
  }
}

// _exit skips atexit handlers and does not flush stdio buffers.
void OsExitProcess(u32 code) { _exit(static_cast<int>(code)); }

bool OsProcessElevated() { return geteuid() == 0; }

u32 OsGetEnvironment(const wchar16* name, wchar16* buffer, u32 capacity) {
  char narrow[256];
  u32 i = 0;
  // Stops at 255 characters to keep room for the terminator; a non-ASCII unit becomes '?'.
  for (; name[i] && i + 1 < sizeof(narrow); ++i) narrow[i] = static_cast<char>(name[i] < 0x80 ? name[i] : '?');
  narrow[i] = 0;
  const char* value = getenv(narrow);
  if (!value || !*value) return 0;
  // The native build only needs ASCII values; widen byte by byte.
  u32 n = static_cast<u32>(strlen(value));
  // The buffer stays untouched when it is too small. A 4-character value returns 5 for capacity 4,
  // but 4 for capacity 5, so a result of at least the capacity means retry with more room.
  if (n + 1 > capacity) return n + 1;
  for (u32 k = 0; k < n; ++k) buffer[k] = static_cast<unsigned char>(value[k]);
  buffer[n] = 0;
  return n;
}
