// NLoop: the framework's single-threaded reactor. A thread with network work creates a loop (normally
// on its stack), puts an NScheduler on it, starts coroutines and calls LoopRun until one of them calls
// LoopStop. Posted tasks, timers and socket watchers all run on the thread that runs the loop.
//
// Only LoopPost, LoopPostTask, LoopPostIfAlive and LoopStop may be called from another thread.
#pragma once
#include "NClasses/NMutex.h"
#include "NClasses/NTypes.h"

struct NPoller;
struct NWakePipe;

typedef void (*NLoopCallback)(void* user);
typedef void (*NWatchCallback)(i32 socket, i32 events, void* user);
typedef void (*NExitHook)();

struct NLoopTask {
  NLoopCallback callback;
  void* user;
  NLoopTask* next;
};

struct NLoopWatcher {
  i32 socket;
  i32 interest;  // NPollBits: kPollReadable | kPollWritable
  NWatchCallback callback;
  void* user;
  NLoopWatcher* next;  // link in the retired list
};

struct NLoopTimer {
  u64 id;   // generation << 32 | (slot + 1); 0 while free
  u64 due;  // MonotonicMs
  u32 interval;
  u32 heapIndex;
  u32 slot;
  u32 generation;
  NLoopCallback callback;
  void* user;
  NLoopTimer* next;  // free-list link
};

struct NLoop {
  NPoller* poller;
  NWakePipe* wakePipe;
  volatile i32 running;
  volatile i32 stop;
  NLoopWatcher** watchers;
  u32 tableCapacity;
  u32 watcherCount;
  NLoopWatcher* retired;
  NMutex lock;  // guards the posted FIFO and the run queue
  NLoopTask* postedHead;
  NLoopTask* postedTail;
  NLoopTask* runHead;
  NLoopTimer** heap;
  u32 heapSize;
  u32 heapCapacity;
  NLoopTimer** slots;
  u32 slotCount;
  u32 slotCapacity;
  NLoopTimer* freeTimers;
  NLoop* nextLoop;
  void* scratch;      // kLoopScratchBytes shared by the watcher callbacks, kept between events
  u8 scratchLent;
};

constexpr u32 kLoopScratchBytes = 256 * 1024;

// The loop, or null when its poller or wake pipe cannot be made (out of sockets, handles or memory).
// LoopDestroy may still be called on a loop whose LoopInit failed.
NLoop* LoopInit(NLoop* loop);
void LoopDestroy(NLoop* loop);
void LoopRun(NLoop* loop);
void LoopStop(NLoop* loop);
// One iteration; true when any task, timer or watcher callback ran.
bool LoopRunOnce(NLoop* loop);

void LoopPost(NLoop* loop, NLoopCallback callback, void* user);
NLoopTask* LoopNewTask(NLoopCallback callback, void* user);
void LoopPostTask(NLoop* loop, NLoopTask* node);
// False, leaving the node to the caller, when the loop or node is null or the loop was destroyed.
bool LoopPostIfAlive(NLoop* loop, NLoopTask* node);

bool LoopAddWatcher(NLoop* loop, i32 socket, i32 interest, NWatchCallback callback, void* user);
bool LoopModifyWatcher(NLoop* loop, i32 socket, i32 interest);
bool LoopRemoveWatcher(NLoop* loop, i32 socket);
bool LoopHasWatcher(NLoop* loop, i32 socket);

// Lends the loop's scratch buffer of kLoopScratchBytes to a callback on the loop's thread, so that a
// readable socket does not cost an allocation per event; a fresh block when it is already lent (a
// callback nested in another). Null without memory. Give it back with LoopReturnScratch.
void* LoopBorrowScratch(NLoop* loop);
void LoopReturnScratch(NLoop* loop, void* scratch);

u64 LoopAddTimer(NLoop* loop, u32 delayMs, u32 intervalMs, NLoopCallback callback, void* user);
u64 LoopAddOneShotTimer(NLoop* loop, u32 delayMs, NLoopCallback callback, void* user);
bool LoopCancelTimer(NLoop* loop, u64 id);

// Process-exit hooks (at most 4, each once), run before the loop list's lock goes away.
void LoopAddExitHook(NExitHook hook);
// How many exit hooks are registered.
i32 LoopExitHookCount();

// A list of exit hooks, each at most once and at most kMaxExitHooks; the process keeps one, guarded by
// the loop list's lock. False when the hook is null or already listed, or the list is full.
constexpr i32 kMaxExitHooks = 4;
struct NExitHookList {
  NExitHook hooks[kMaxExitHooks];
  i32 count;
};
bool ExitHookListAdd(NExitHookList* list, NExitHook hook);
