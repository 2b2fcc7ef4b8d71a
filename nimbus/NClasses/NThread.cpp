/*
 * Runs threads whose records sit in one process-wide list, so that a thread can be joined or
 * detached by its id. A start takes a reusable record or allocates one, creates the thread, stores
 * handle and id under the registry lock, then sets the event the thread waits on. The thread runs
 * its entry and writes result and end time back under that lock. Joining or detaching gives the
 * record back for reuse once the thread has ended. Adoption needs an empty list, so it must come
 * before the first start.
 */
#include "NThread.h"

#include <string.h>

#include "NClock.h"
#include "NMemory.h"
#include "NThreadRegistry.h"

NThreadRegistry g_threadRegistry;

namespace {

// The list node carries the record's address as an integer.
NThreadRecord* RecordOf(NCleanupNode* n) { return reinterpret_cast<NThreadRecord*>(static_cast<uintptr_t>(n->value)); }

// An end time of 0 means still running, so a clock reading of 0 is stored as 1.
i64 EndStamp() {
  i64 now = UnixTimeSec();
  return now == 0 ? 1 : now;
}

NCleanupNode* NodeOf(NThreadRecord* r) {
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    if (RecordOf(n) == r) return n;
  }
  return nullptr;
}

// Takes the registry lock unless the registry is gone or going (teardown at process exit); false then.
// The check and the lock happen under the init spin lock, and teardown clears `initialised` under the
// same spin lock and then waits for the registry lock once before destroying it, so a thread never
// locks a mutex that teardown has destroyed.
bool LockIfLive() {
  SpinLock(&g_threadRegistry.initLock);
  bool live = g_threadRegistry.initialised != 0;
  if (live) MutexLock(&g_threadRegistry.lock);
  SpinUnlock(&g_threadRegistry.initLock);
  return live;
}

u32 ThreadEntryMain(void* p) {
  NThreadRecord* r = static_cast<NThreadRecord*>(p);
  OsEventWait(r->startEvent);
  i64 result = r->entry(r->argument);
  i64 end = EndStamp();
  // At process exit the registry may already have released this record: only touch it while listed.
  if (!LockIfLive()) return static_cast<u32>(result);
  // The search compares addresses without reading through r, so it also works when the record has
  // been released.
  if (NodeOf(r)) {
    r->exitCode = result;
    r->endTime = end;
    if (!r->handle) {
      // Detached while running: nobody will join this record.
      r->claimed = 1;
      r->reusable = 1;
    }
  }
  ConditionBroadcast(&g_threadRegistry.finished);
  MutexUnlock(&g_threadRegistry.lock);
  return static_cast<u32>(result);
}

// Call with the registry lock held: clearing the flags here keeps a second starter from taking the
// same record. The old start event stays for reuse, and id 0 stops lookups by the previous
// thread's id.
NThreadRecord* TakeReusable() {
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    NThreadRecord* r = RecordOf(n);
    if (r->reusable && !r->adopted) {
      r->handle = nullptr;
      r->threadId = 0;
      r->adopted = r->claimed = r->reusable = 0;
      n->key = 0;
      return r;
    }
  }
  return nullptr;
}

void MarkDeadRecord(NThreadRecord* r) {
  MutexLock(&g_threadRegistry.lock);
  r->claimed = 1;
  r->reusable = 1;
  MutexUnlock(&g_threadRegistry.lock);
}

void CloseRecords() {
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    NThreadRecord* r = RecordOf(n);
    if (r->startEvent) OsEventClose(r->startEvent);
    r->startEvent = nullptr;
  }
  ListFree(&g_threadRegistry.list);
}
}  // namespace

void ThreadRegistryInit() {
  if (AtomicLoad(&g_threadRegistry.initialised)) return;
  SpinLock(&g_threadRegistry.initLock);
  // Checked again because two first callers can both pass the test above. The flag is set last, so
  // whoever sees it set finds the lock and list ready.
  if (!g_threadRegistry.initialised) {
    ListInit(&g_threadRegistry.list);
    MutexInit(&g_threadRegistry.lock);
    ConditionInit(&g_threadRegistry.finished, &g_threadRegistry.lock);
    g_threadRegistry.startCounter = 0;
    AtomicStore(&g_threadRegistry.initialised, 1);
  }
  SpinUnlock(&g_threadRegistry.initLock);
}

bool ThreadStart(NThreadEntry entry, void* argument, u32* outId) {
  return ThreadStartEx(entry, argument, 0, 0, false, outId);
}

bool ThreadStartEx(NThreadEntry entry, void* argument, u32 stackSize, u32 creationFlags, bool inheritable,
                   u32* outId) {
  ThreadRegistryInit();
  MutexLock(&g_threadRegistry.lock);
  NThreadRecord* r = TakeReusable();
  MutexUnlock(&g_threadRegistry.lock);
  bool fresh = r == nullptr;
  if (fresh) {
    r = static_cast<NThreadRecord*>(MemAlloc(sizeof(NThreadRecord)));
    if (!r) return false;
    // Zeroing matters for startEvent, which is tested below before anything has assigned it.
    memset(r, 0, sizeof(*r));
  }
  r->entry = entry;
  r->argument = argument;
  r->stackSize = stackSize;
  r->creationFlags = creationFlags;
  r->startStamp = UnixTimeSec();
  r->endTime = 0;
  r->exitCode = 0;
  r->adopted = 0;
  r->claimed = 0;
  if (fresh) {
    MutexLock(&g_threadRegistry.lock);
    bool appended = ListAppend(&g_threadRegistry.list, reinterpret_cast<uintptr_t>(r), 0, 3);
    MutexUnlock(&g_threadRegistry.lock);
    if (!appended) {
      MemFree(r);
      return false;
    }
  }
  if (r->startEvent) {
    // A reused event may still be set from its previous thread, which would let the new one run
    // before its id is stored.
    OsEventReset(r->startEvent);
  } else {
    r->startEvent = OsEventCreate();
    if (!r->startEvent) {
      MarkDeadRecord(r);
      return false;
    }
  }
  void* handle = nullptr;
  u32 id = 0;
  if (!OsThreadCreate(ThreadEntryMain, r, stackSize, creationFlags, inheritable, &handle, &id)) {
    OsEventClose(r->startEvent);
    r->startEvent = nullptr;
    // The record is already listed, so it is returned for reuse instead of being freed.
    MarkDeadRecord(r);
    return false;
  }
  MutexLock(&g_threadRegistry.lock);
  r->handle = handle;
  // Replaces the clock value with a counter, so two starts within the same second still have an
  // order.
  r->startStamp = ++g_threadRegistry.startCounter;
  r->threadId = id;
  if (NCleanupNode* n = NodeOf(r)) n->key = static_cast<i32>(id);
  MutexUnlock(&g_threadRegistry.lock);
  if (outId) *outId = id;
  // The new thread waits for this, so it never runs before it is registered.
  OsEventSet(r->startEvent);
  return true;
}

// The system can reuse the id of an ended thread, so several records may match. A running one wins
// over an ended one, then the higher stamp wins: ended with stamp 9 against running with stamp 5
// gives the running one, but if both have ended, 9 is taken. A record without handle is only the
// fallback.
static NThreadRecord* ChooseJoinable(u32 id) {
  NThreadRecord* best = nullptr;
  NThreadRecord* firstWithoutHandle = nullptr;
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    NThreadRecord* r = RecordOf(n);
    if (r->threadId != id || r->claimed || r->reusable) continue;
    if (!r->handle) {
      if (!firstWithoutHandle) firstWithoutHandle = r;
      continue;
    }
    if (!best) {
      best = r;
      continue;
    }
    bool rRunning = r->endTime == 0, bestRunning = best->endTime == 0;
    if ((rRunning && !bestRunning) || (rRunning == bestRunning && r->startStamp > best->startStamp)) best = r;
  }
  return best ? best : firstWithoutHandle;
}

bool ThreadJoinResult(u32 id, u32 timeoutMs, i64* exitCode) {
  ThreadRegistryInit();
  if (id == OsCurrentThreadId()) return false;
  MutexLock(&g_threadRegistry.lock);
  NThreadRecord* r = ChooseJoinable(id);
  // Claiming under the lock makes a second joiner of the same id pass over this record.
  if (r) r->claimed = 1;
  MutexUnlock(&g_threadRegistry.lock);
  if (!r) return false;
  bool ok = false;
  if (r->handle) {
    // Waits without the registry lock, because the ending thread needs that lock to store its
    // result.
    ok = OsThreadWait(r->handle, timeoutMs);
    if (!ok) {
      MutexLock(&g_threadRegistry.lock);
      r->claimed = 0;  // a later join may try again
      MutexUnlock(&g_threadRegistry.lock);
      return false;
    }
  }
  MutexLock(&g_threadRegistry.lock);
  // The thread ended without storing its own result, so the system's exit code is used.
  if (ok && r->endTime == 0) {
    r->exitCode = OsThreadExitCode(r->handle);
    r->endTime = EndStamp();
  }
  if (r->handle) OsThreadCloseHandle(r->handle);
  r->handle = nullptr;
  // Without a handle the thread may still be running; ThreadEntryMain then frees the record for
  // reuse when the entry returns.
  if (ok) r->reusable = 1;
  if (exitCode) *exitCode = r->exitCode;
  MutexUnlock(&g_threadRegistry.lock);
  return ok;
}

bool ThreadJoin(u32 id, u32 timeoutMs) { return ThreadJoinResult(id, timeoutMs, nullptr); }

void ThreadDetach(u32 id) {
  ThreadRegistryInit();
  MutexLock(&g_threadRegistry.lock);
  NThreadRecord* running = nullptr;
  NThreadRecord* newest = nullptr;
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    NThreadRecord* r = RecordOf(n);
    if (r->threadId != id || r->adopted || !r->handle) continue;
    if (r->endTime == 0 && !running) running = r;
    if (!newest || r->startStamp > newest->startStamp) newest = r;
  }
  NThreadRecord* r = running ? running : newest;
  if (r) {
    OsThreadCloseHandle(r->handle);
    r->handle = nullptr;
    // An ended thread will not visit its record again, so it is released here; a running one finds
    // the null handle at its end and does it itself.
    if (r->endTime != 0) {
      r->claimed = 1;
      r->reusable = 1;
    }
  }
  MutexUnlock(&g_threadRegistry.lock);
}

bool ThreadAdoptCurrent() {
  ThreadRegistryInit();
  MutexLock(&g_threadRegistry.lock);
  bool empty = ListIsEmpty(&g_threadRegistry.list);
  MutexUnlock(&g_threadRegistry.lock);
  if (!empty) return false;
  NThreadRecord* r = static_cast<NThreadRecord*>(MemAlloc(sizeof(NThreadRecord)));
  if (!r) return false;
  memset(r, 0, sizeof(*r));
  r->threadId = OsCurrentThreadId();
  r->startStamp = UnixTimeSec();
  r->adopted = 1;
  // Claimed from the start, so no join picks the adopted thread.
  r->claimed = 1;
  MutexLock(&g_threadRegistry.lock);
  bool ok = ListAppend(&g_threadRegistry.list, reinterpret_cast<uintptr_t>(r), static_cast<i32>(r->threadId), 3);
  MutexUnlock(&g_threadRegistry.lock);
  if (!ok) MemFree(r);
  return ok;
}

void ThreadCloseAll() {
  // Lock and condition survive this call; only teardown destroys them.
  if (!LockIfLive()) return;
  CloseRecords();
  MutexUnlock(&g_threadRegistry.lock);
}

void ThreadRegistryTeardown() {
  SpinLock(&g_threadRegistry.initLock);
  bool live = g_threadRegistry.initialised != 0;
  AtomicStore(&g_threadRegistry.initialised, 0);
  SpinUnlock(&g_threadRegistry.initLock);
  // A repeated teardown stops here, before it could touch the destroyed mutex.
  if (!live) return;
  // Anyone who got past LockIfLive holds or waits for the lock now; this waits them out.
  MutexLock(&g_threadRegistry.lock);
  CloseRecords();
  MutexUnlock(&g_threadRegistry.lock);
  ConditionDestroy(&g_threadRegistry.finished);
  MutexDestroy(&g_threadRegistry.lock);
}
