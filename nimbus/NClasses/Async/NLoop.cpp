/*
 * Runs an event loop on one thread: each round runs posted tasks, fires due timers, then blocks in
 * the poller until a socket, the wake pipe or the next timer needs it. Watchers sit in an
 * open-addressed hash table keyed by socket, timers in a binary heap ordered by due time. Neither
 * is locked, so they belong to the loop's thread. Other threads may post tasks, which go through a
 * locked FIFO, or ask for a stop, and both use the wake pipe to interrupt the wait. A global list
 * of live loops lets a post be refused once its loop is gone.
 */
#include "NLoop.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NExitList.h"
#include "NClasses/NMemory.h"
#include "NClasses/NThreadLocal.h"
#include "NPoller.h"

namespace {

const u32 kMaxTableCapacity = 0x3FFFFFFFu;
const u32 kNoSlot = 0xFFFFFFFFu;  // FindSlot: the socket has no watcher
// Keeps the doubling in GrowArray from wrapping: the largest request is 0x40000000 entries, itself
// a power of two.
const u32 kMaxTimers = 0x3FFFFFFFu;
const i32 kMaxEvents = 64;

// The list of live loops lets LoopPostIfAlive refuse a destroyed loop. Its lock is made before main and
// deleted by the exit list after the hooks have run.
struct LoopList {
  NMutex lock;
  NLoop* head;
  NExitHookList exitHooks;
  bool hookRunnerRegistered;
};
LoopList g_loops;

void DeleteLoopListLock() { MutexDestroy(&g_loops.lock); }

// Copies the hooks and calls them without the lock, so that a hook may itself use functions that
// take it.
void RunExitHooks() {
  NExitHook hooks[kMaxExitHooks];
  i32 n;
  {
    NMutexScope scope(&g_loops.lock);
    n = g_loops.exitHooks.count;
    memcpy(hooks, g_loops.exitHooks.hooks, sizeof(hooks));
  }
  for (i32 i = 0; i < n; ++i) hooks[i]();
}

struct LoopListInit {
  LoopListInit() {
    MutexInit(&g_loops.lock);
    AtExit(DeleteLoopListLock);
  }
};
LoopListInit g_loopListInit;

// ---- watcher table ----

u32 HomeIndex(i32 socket, u32 capacity) {
  u32 h = static_cast<u32>(socket) * 0x9E3779B1u;
  return (h ^ (h >> 16)) & (capacity - 1);
}

// Linear probing from the home slot. An empty slot ends the search, which is why RemoveSlot may
// leave no gap inside a chain.
u32 FindSlot(const NLoop* loop, i32 socket) {
  if (loop->tableCapacity == 0) return kNoSlot;
  u32 mask = loop->tableCapacity - 1;
  for (u32 i = HomeIndex(socket, loop->tableCapacity), n = 0; n < loop->tableCapacity; i = (i + 1) & mask, ++n) {
    NLoopWatcher* w = loop->watchers[i];
    if (!w) return kNoSlot;
    if (w->socket == socket) return i;
  }
  return kNoSlot;
}

// Needs a free slot, or the probe never ends; LoopAddWatcher keeps the table at most half full.
void InsertRecord(NLoopWatcher** table, u32 capacity, NLoopWatcher* w) {
  u32 i = HomeIndex(w->socket, capacity);
  while (table[i]) i = (i + 1) & (capacity - 1);
  table[i] = w;
}

bool GrowTable(NLoop* loop) {
  // Stops the doubling at 0x20000000 slots, which still fits the i32 count passed to MemCalloc.
  if (loop->tableCapacity > kMaxTableCapacity / 2) return false;
  u32 capacity = loop->tableCapacity ? loop->tableCapacity * 2 : 16;
  NLoopWatcher** table = static_cast<NLoopWatcher**>(MemCalloc(static_cast<i32>(capacity), sizeof(NLoopWatcher*)));
  if (!table) return false;
  for (u32 i = 0; i < loop->tableCapacity; ++i) {
    if (loop->watchers[i]) InsertRecord(table, capacity, loop->watchers[i]);
  }
  MemFree(loop->watchers);
  loop->watchers = table;
  loop->tableCapacity = capacity;
  return true;
}

// Removal by backward shift keeps every probe chain unbroken without tombstones.
void RemoveSlot(NLoop* loop, u32 hole) {
  u32 mask = loop->tableCapacity - 1;
  loop->watchers[hole] = nullptr;
  // With 16 slots and the hole at 3, an entry at 5 whose home is 2 moves into 3, since its search
  // would stop at the hole; one whose home is 4 stays. Across the end, with the hole at 15, an
  // entry at 1 with home 15 moves and one with home 0 stays.
  for (u32 i = (hole + 1) & mask; loop->watchers[i]; i = (i + 1) & mask) {
    u32 home = HomeIndex(loop->watchers[i]->socket, loop->tableCapacity);
    // The entry stays when its home lies cyclically in (hole, i].
    bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    loop->watchers[hole] = loop->watchers[i];
    loop->watchers[i] = nullptr;
    hole = i;
  }
  --loop->watcherCount;
}

// Frees the records of removed watchers. LoopRunOnce calls it after walking its events, which may
// still point at such records.
void FreeRetired(NLoop* loop) {
  NLoopWatcher* w = loop->retired;
  loop->retired = nullptr;
  while (w) {
    NLoopWatcher* next = w->next;
    MemFree(w);
    w = next;
  }
}

// ---- timer heap ----

void HeapSet(NLoop* loop, u32 i, NLoopTimer* t) {
  loop->heap[i] = t;
  t->heapIndex = i;
}

void SiftUp(NLoop* loop, u32 i) {
  NLoopTimer* t = loop->heap[i];
  while (i > 0) {
    u32 parent = (i - 1) / 2;
    if (!(t->due < loop->heap[parent]->due)) break;
    HeapSet(loop, i, loop->heap[parent]);
    i = parent;
  }
  HeapSet(loop, i, t);
}

void SiftDown(NLoop* loop, u32 i) {
  NLoopTimer* t = loop->heap[i];
  for (;;) {
    u32 left = 2 * i + 1, right = left + 1, pick = i;
    u64 best = t->due;
    if (left < loop->heapSize && loop->heap[left]->due < best) {
      pick = left;
      best = loop->heap[left]->due;
    }
    if (right < loop->heapSize && loop->heap[right]->due < best) pick = right;
    if (pick == i) break;
    HeapSet(loop, i, loop->heap[pick]);
    i = pick;
  }
  HeapSet(loop, i, t);
}

// The last entry fills the gap and may belong higher or lower than it, so both sifts run and at
// most one moves it. The second starts from heapIndex because the first may have changed its
// place.
void HeapRemoveAt(NLoop* loop, u32 i) {
  u32 last = --loop->heapSize;
  if (i != last) {
    NLoopTimer* moved = loop->heap[last];
    HeapSet(loop, i, moved);
    SiftUp(loop, i);
    SiftDown(loop, moved->heapIndex);
  }
  loop->heap[last] = nullptr;
}

// The record keeps its slot and generation for reuse. Clearing the id makes LoopCancelTimer refuse
// the old one.
void RetireTimer(NLoop* loop, NLoopTimer* t) {
  t->id = 0;
  t->callback = nullptr;
  t->user = nullptr;
  t->next = loop->freeTimers;
  loop->freeTimers = t;
}

// Doubles from 16 until needed fits. On failure the old array and capacity are left as they were.
bool GrowArray(void** array, u32* capacity, u32 needed, u32 elementSize) {
  if (needed <= *capacity) return true;
  u32 cap = *capacity ? *capacity : 16;
  while (cap < needed) cap *= 2;
  void* p = MemRealloc(*array, static_cast<u64>(cap) * elementSize);
  if (!p) return false;
  *array = p;
  *capacity = cap;
  return true;
}

bool LoopFireTimers(NLoop* loop) {
  u64 now = MonotonicMs();
  // Limits the callbacks to the number of timers present at the start, so that callbacks adding
  // timers already due can't keep the loop from polling.
  u32 rounds = loop->heapSize;
  bool ran = false;
  for (u32 n = 0; n < rounds; ++n) {
    if (loop->heapSize == 0 || loop->heap[0]->due > now) break;
    NLoopTimer* t = loop->heap[0];
    NLoopCallback callback = t->callback;
    void* user = t->user;
    if (t->interval) {
      // With interval 100, due 1000 and now 1250, the sum 1100 has already passed, so the next
      // firing is at 1350 and the missed ones are dropped.
      t->due += t->interval;
      // A late timer does not fire again to catch up.
      if (t->due <= now) t->due = now + t->interval;
      SiftDown(loop, 0);
    } else {
      // Retired before its callback runs, so a one-shot timer can't be cancelled from inside its
      // own callback, and its record may be reused there.
      HeapRemoveAt(loop, 0);
      RetireTimer(loop, t);
    }
    if (callback) {
      // The timer is not touched after this call, so a callback may cancel its own periodic timer.
      callback(user);
      ran = true;
    }
  }
  return ran;
}

// ---- posted tasks ----

void QueueLocked(NLoop* loop, NLoopTask* node) {
  node->next = nullptr;
  bool wasEmpty = loop->postedHead == nullptr;
  if (loop->postedTail) {
    loop->postedTail->next = node;
  } else {
    loop->postedHead = node;
  }
  loop->postedTail = node;
  // Sent under the lock: the loop reads the FIFO under the same lock before it chooses its timeout.
  // Only the post that makes the FIFO non-empty needs a byte; until the loop drains it, the loop either
  // sees a non-empty FIFO (and does not block) or has that byte on its way. A byte per post would cost
  // a socket send each.
  if (wasEmpty && loop->wakePipe) WakePipeSignal(loop->wakePipe);
}

// Takes over the posted FIFO in one step and runs it in order. Tasks posted by the callbacks wait
// for the next round, so a task that reposts itself can't starve timers and sockets.
bool LoopDrainTasks(NLoop* loop) {
  MutexLock(&loop->lock);
  if (loop->postedHead) {
    NLoopTask** tail = &loop->runHead;
    while (*tail) tail = &(*tail)->next;
    *tail = loop->postedHead;
    loop->postedHead = loop->postedTail = nullptr;
  }
  MutexUnlock(&loop->lock);
  bool ran = false;
  for (;;) {
    MutexLock(&loop->lock);
    NLoopTask* node = loop->runHead;
    if (node) loop->runHead = node->next;
    MutexUnlock(&loop->lock);
    if (!node) break;
    NLoopCallback callback = node->callback;
    void* user = node->user;
    // Freed before the call, which uses the copied callback and argument, and the lock is not
    // held, so the callback may post again.
    MemFree(node);
    callback(user);
    ran = true;
  }
  return ran;
}

void FreeTaskList(NLoopTask* node) {
  while (node) {
    NLoopTask* next = node->next;
    MemFree(node);
    node = next;
  }
}

}  // namespace

// Returns null if the poller or the wake pipe can't be set up. The loop joins the live list last,
// so a failed one is never found there.
NLoop* LoopInit(NLoop* loop) {
  memset(loop, 0, sizeof(*loop));
  MutexInit(&loop->lock);
  loop->poller = PollerCreate();
  loop->wakePipe = loop->poller ? WakePipeCreate() : nullptr;
  // Without its poller the loop could only spin; without the registered wake pipe a post or a stop from
  // another thread would never interrupt a blocked wait.
  if (!loop->wakePipe || !PollerAdd(loop->poller, WakePipeSocket(loop->wakePipe), kPollReadable, nullptr)) {
    WakePipeDestroy(loop->wakePipe);
    loop->wakePipe = nullptr;
    PollerDestroy(loop->poller);
    loop->poller = nullptr;
    return nullptr;
  }
  NMutexScope scope(&g_loops.lock);
  loop->nextLoop = g_loops.head;
  g_loops.head = loop;
  return loop;
}

// Drops tasks and timers without calling them, so whatever their user pointers own stays with the
// caller. The loop's own memory is not freed.
void LoopDestroy(NLoop* loop) {
  {
    // Leaving the list comes first. LoopPostIfAlive holds this lock until its task is queued, so
    // it either finishes before the teardown or no longer finds the loop.
    NMutexScope scope(&g_loops.lock);
    for (NLoop** p = &g_loops.head; *p; p = &(*p)->nextLoop) {
      if (*p == loop) {
        *p = loop->nextLoop;
        break;
      }
    }
  }
  for (u32 i = 0; i < loop->tableCapacity; ++i) MemFree(loop->watchers[i]);
  MemFree(loop->watchers);
  loop->watchers = nullptr;
  loop->tableCapacity = loop->watcherCount = 0;
  FreeRetired(loop);
  for (u32 i = 0; i < loop->slotCount; ++i) MemFree(loop->slots[i]);
  MemFree(loop->slots);
  MemFree(loop->heap);
  loop->slots = nullptr;
  loop->heap = nullptr;
  loop->slotCount = loop->slotCapacity = loop->heapSize = loop->heapCapacity = 0;
  loop->freeTimers = nullptr;
  MemFree(loop->scratch);
  loop->scratch = nullptr;
  loop->scratchLent = 0;
  MutexLock(&loop->lock);
  FreeTaskList(loop->postedHead);
  FreeTaskList(loop->runHead);
  loop->postedHead = loop->postedTail = loop->runHead = nullptr;
  if (loop->wakePipe) {
    if (loop->poller) PollerRemove(loop->poller, WakePipeSocket(loop->wakePipe));
    WakePipeDestroy(loop->wakePipe);
    loop->wakePipe = nullptr;
  }
  MutexUnlock(&loop->lock);
  if (loop->poller) PollerDestroy(loop->poller);
  loop->poller = nullptr;
  MutexDestroy(&loop->lock);
}

// One round; returns whether a callback ran. The stop flag is read again after the tasks and after
// the timers, so that a stop asked for by either doesn't end in a blocking wait.
bool LoopRunOnce(NLoop* loop) {
  bool ran = LoopDrainTasks(loop);
  if (AtomicLoad(&loop->stop)) return ran;
  ran = LoopFireTimers(loop) || ran;
  if (AtomicLoad(&loop->stop)) return ran;
  // Without timers the wait has no limit. Otherwise it lasts until the earliest timer is due, cut
  // to 0x7FFFFFFF ms, after which the next round works out the rest.
  i32 timeout = -1;
  if (loop->heapSize) {
    u64 now = MonotonicMs();
    u64 due = loop->heap[0]->due;
    u64 wait = due > now ? due - now : 0;
    timeout = wait > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(wait);
  }
  MutexLock(&loop->lock);
  // A task posted since the drain must not wait for a socket or a timer.
  if (loop->postedHead) timeout = 0;
  MutexUnlock(&loop->lock);
  if (!loop->poller) return ran;
  NPollEvent events[kMaxEvents];
  i32 n = PollerWait(loop->poller, events, kMaxEvents, timeout);
  for (i32 i = 0; i < n; ++i) {
    if (!events[i].cookie) {
      WakePipeDrain(loop->wakePipe);
      continue;
    }
    NLoopWatcher* w = static_cast<NLoopWatcher*>(events[i].cookie);
    // A watcher removed earlier in this round has lost its callback but not its memory.
    if (w->callback) {
      w->callback(w->socket, events[i].events, w->user);
      ran = true;
    }
  }
  FreeRetired(loop);
  return ran;
}

void LoopRun(NLoop* loop) {
  // A nested or second call returns at once, leaving the running loop undisturbed.
  if (AtomicExchange(&loop->running, 1) != 0) return;
  NThreadLocal* tl = ThreadLocal();
  void* previous = tl->currentLoop;
  tl->currentLoop = loop;
  while (!AtomicLoad(&loop->stop)) LoopRunOnce(loop);
  tl->currentLoop = previous;
  // Cleared on the way out so that the loop can run again. A stop requested before LoopRun ends
  // that run before its first round.
  AtomicStore(&loop->stop, 0);
  AtomicExchange(&loop->running, 0);
}

void LoopStop(NLoop* loop) {
  if (!loop) return;
  AtomicExchange(&loop->stop, 1);
  if (loop->wakePipe) WakePipeSignal(loop->wakePipe);
}

// Allocating apart from queueing lets a caller meet an allocation failure early; LoopPostTask then
// has nothing left that can fail.
NLoopTask* LoopNewTask(NLoopCallback callback, void* user) {
  if (!callback) return nullptr;
  NLoopTask* node = static_cast<NLoopTask*>(MemAlloc(sizeof(NLoopTask)));
  if (!node) return nullptr;
  node->callback = callback;
  node->user = user;
  node->next = nullptr;
  return node;
}

// When the node can't be allocated, the task is dropped and the caller isn't told.
void LoopPost(NLoop* loop, NLoopCallback callback, void* user) {
  if (!loop || !callback) return;
  NLoopTask* node = LoopNewTask(callback, user);
  if (!node) return;
  NMutexScope scope(&loop->lock);
  QueueLocked(loop, node);
}

// Takes over the node in every case, and frees it uncalled when there is no loop.
void LoopPostTask(NLoop* loop, NLoopTask* node) {
  if (!node) return;
  if (!loop) {
    MemFree(node);
    return;
  }
  NMutexScope scope(&loop->lock);
  QueueLocked(loop, node);
}

// On false the node still belongs to the caller. The pointer is only compared until it is found in
// the list, so it may name a destroyed loop. Locks are taken list first, then loop; code needing
// both must keep that order.
bool LoopPostIfAlive(NLoop* loop, NLoopTask* node) {
  if (!loop || !node) return false;
  NMutexScope list(&g_loops.lock);
  NLoop* p = g_loops.head;
  while (p && p != loop) p = p->nextLoop;
  if (!p) return false;
  NMutexScope scope(&loop->lock);
  QueueLocked(loop, node);
  return true;
}

bool LoopAddWatcher(NLoop* loop, i32 socket, i32 interest, NWatchCallback callback, void* user) {
  if (!loop->poller || socket < 0 || !callback) return false;
  if (FindSlot(loop, socket) != kNoSlot) return false;
  // Keeps the table at most half full: 16 slots hold 8 watchers, and the ninth (2 * 8 + 2 = 18)
  // doubles them.
  if (2 * loop->watcherCount + 2 > loop->tableCapacity && !GrowTable(loop)) return false;
  NLoopWatcher* w = static_cast<NLoopWatcher*>(MemAlloc(sizeof(NLoopWatcher)));
  if (!w) return false;
  w->socket = socket;
  w->interest = interest;
  w->callback = callback;
  w->user = user;
  w->next = nullptr;
  InsertRecord(loop->watchers, loop->tableCapacity, w);
  ++loop->watcherCount;
  if (!PollerAdd(loop->poller, socket, interest, w)) {
    // The poller did not accept the record, so it can be freed at once instead of being retired.
    RemoveSlot(loop, FindSlot(loop, socket));
    MemFree(w);
    return false;
  }
  return true;
}

bool LoopModifyWatcher(NLoop* loop, i32 socket, i32 interest) {
  u32 i = FindSlot(loop, socket);
  if (i == kNoSlot) return false;
  NLoopWatcher* w = loop->watchers[i];
  w->interest = interest;
  return PollerModify(loop->poller, socket, interest, w);
}

bool LoopRemoveWatcher(NLoop* loop, i32 socket) {
  u32 i = FindSlot(loop, socket);
  if (i == kNoSlot) return false;
  NLoopWatcher* w = loop->watchers[i];
  RemoveSlot(loop, i);
  // An event already fetched may still carry this record. The null callback makes LoopRunOnce skip
  // it, even if the same socket number has been added again with a new record.
  w->callback = nullptr;
  w->next = loop->retired;
  loop->retired = w;
  PollerRemove(loop->poller, socket);
  return true;
}

bool LoopHasWatcher(NLoop* loop, i32 socket) { return FindSlot(loop, socket) != kNoSlot; }

// Lends the loop's one cached buffer, or a fresh allocation while that is out, so nested borrowers
// never share. May return null; give the result back through LoopReturnScratch.
void* LoopBorrowScratch(NLoop* loop) {
  if (loop->scratchLent) return MemAlloc(kLoopScratchBytes);
  if (!loop->scratch) loop->scratch = MemAlloc(kLoopScratchBytes);
  if (loop->scratch) loop->scratchLent = 1;
  return loop->scratch;
}

void LoopReturnScratch(NLoop* loop, void* scratch) {
  if (!scratch) return;
  if (scratch == loop->scratch) {
    loop->scratchLent = 0;
  } else {
    MemFree(scratch);
  }
}

// Returns the timer's id, or 0 on failure. An interval of 0 makes it fire once. Retired records
// are reused before a new slot is made.
u64 LoopAddTimer(NLoop* loop, u32 delayMs, u32 intervalMs, NLoopCallback callback, void* user) {
  if (!callback) return 0;
  if (!GrowArray(reinterpret_cast<void**>(&loop->heap), &loop->heapCapacity, loop->heapSize + 1,
                 sizeof(NLoopTimer*))) {
    return 0;
  }
  NLoopTimer* t = loop->freeTimers;
  if (t) {
    loop->freeTimers = t->next;
    ++t->generation;
  } else {
    if (loop->slotCount >= kMaxTimers) return 0;
    if (!GrowArray(reinterpret_cast<void**>(&loop->slots), &loop->slotCapacity, loop->slotCount + 1,
                   sizeof(NLoopTimer*))) {
      return 0;
    }
    t = static_cast<NLoopTimer*>(MemAlloc(sizeof(NLoopTimer)));
    if (!t) return 0;
    memset(t, 0, sizeof(*t));
    t->slot = loop->slotCount;
    t->generation = 1;
    loop->slots[loop->slotCount++] = t;
  }
  // The low half is slot + 1, so an id is never 0; the high half is the generation. Slot 0 first
  // gives 0x100000001 and after reuse 0x200000001, so a stale id can't cancel the newer timer.
  t->id = (static_cast<u64>(t->generation) << 32) | (t->slot + 1);
  t->due = MonotonicMs() + delayMs;
  t->interval = intervalMs;
  t->callback = callback;
  t->user = user;
  t->next = nullptr;
  u32 i = loop->heapSize++;
  HeapSet(loop, i, t);
  SiftUp(loop, i);
  return t->id;
}

u64 LoopAddOneShotTimer(NLoop* loop, u32 delayMs, NLoopCallback callback, void* user) {
  return LoopAddTimer(loop, delayMs, 0, callback, user);
}

bool LoopCancelTimer(NLoop* loop, u64 id) {
  u32 slotPlusOne = static_cast<u32>(id);
  if (id == 0 || slotPlusOne == 0 || slotPlusOne > loop->slotCount) return false;
  NLoopTimer* t = loop->slots[slotPlusOne - 1];
  // A matching id also proves that the timer is still in the heap, so heapIndex is valid.
  if (t->id != id) return false;
  HeapRemoveAt(loop, t->heapIndex);
  RetireTimer(loop, t);
  return true;
}

void LoopAddExitHook(NExitHook hook) {
  if (!hook) return;
  bool registerRunner = false;
  {
    NMutexScope scope(&g_loops.lock);
    if (!ExitHookListAdd(&g_loops.exitHooks, hook)) return;
    // The runner goes on the exit list with the first hook, after the runtime has registered its own
    // teardown, so the hooks run while threads and allocators still work.
    registerRunner = !g_loops.hookRunnerRegistered;
    g_loops.hookRunnerRegistered = true;
  }
  // Registered outside the lock; the flag set under it ensures that only one caller gets here.
  if (registerRunner) AtExit(RunExitHooks);
}

// Refuses a null hook, a duplicate or a full list, so a hook runs at most once.
bool ExitHookListAdd(NExitHookList* list, NExitHook hook) {
  if (!hook || list->count >= kMaxExitHooks) return false;
  for (i32 i = 0; i < list->count; ++i) {
    if (list->hooks[i] == hook) return false;
  }
  list->hooks[list->count++] = hook;
  return true;
}

i32 LoopExitHookCount() {
  NMutexScope scope(&g_loops.lock);
  return g_loops.exitHooks.count;
}
