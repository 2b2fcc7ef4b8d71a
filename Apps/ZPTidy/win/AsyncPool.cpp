/*
 * Runs bridge calls on threads of their own, one per slot, and answers them from the thread that
 * reaps. RunAsync claims a slot and starts the worker; the worker fills the result and raises
 * done; ReapAsyncPool, which must be called repeatedly, removes finished jobs, answers and frees
 * them. The mutex guards the slot table, while the done flag hands a job from worker to reaper.
 */
#include "AsyncPool.h"

#include <new>

#include "AppCom.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NClasses/NThread.h"
#include "NimbusUI/UIWeb/NWebShell.h"

namespace {

AsyncCallJob* g_slots[kAsyncPoolSlots];
NMutex g_poolMutex;
volatile i32 g_poolMutexReady;

NMutex* PoolMutex() {
  // Created on first use by the UI thread, before any pool thread exists.
  if (AtomicExchange(&g_poolMutexReady, 1) == 0) MutexInit(&g_poolMutex);
  return &g_poolMutex;
}

void FreeJob(AsyncCallJob* job) {
  if (job->reply) {
    job->reply->~NBridgeReply();
    MemFree(job->reply);
    job->reply = nullptr;
  }
  StringRelease(&job->args);
  StringRelease(&job->result);
  MemFree(job);
}

void AnswerAndFree(AsyncCallJob* job) {
  if (job->reply) job->reply->Result(StringData(&job->result));
  FreeJob(job);
}

}  // namespace

i64 AsyncCallThread(void* argument) {
  AsyncCallJob* job = static_cast<AsyncCallJob*>(argument);
  bool com = AppComEnter();
  job->fn(&job->result, StringData(&job->args));
  AppComLeave(com);
  // Must stay the worker's last access to the job, since the reaper may free it once the flag is
  // set.
  AtomicExchange(&job->done, 1);
  return 0;
}

void RunAsync(AsyncCallFn fn, const char* args, NBridgeReply* reply) {
  AsyncCallJob* job = static_cast<AsyncCallJob*>(MemCalloc(1, sizeof(AsyncCallJob)));
  if (!job) {
    NString result = StringNull();
    fn(&result, args ? args : "");
    if (reply) reply->Result(StringData(&result));
    StringRelease(&result);
    if (reply) reply->Release();
    return;
  }
  job->fn = fn;
  job->args = StringFromCStr(args ? args : "");
  job->result = StringNull();
  if (reply) {
    // The job needs its own copy because the caller's reply is released before this function
    // returns, while the answer comes later.
    void* memory = MemAlloc(sizeof(NBridgeReply));
    job->reply = memory ? new (memory) NBridgeReply(*reply) : nullptr;
  }
  AtomicExchange(&job->done, 0);
  job->threadId = 0;

  NMutex* mutex = PoolMutex();
  i32 slot = -1;
  MutexLock(mutex);
  for (i32 i = 0; i < kAsyncPoolSlots; ++i) {
    if (!g_slots[i]) {
      g_slots[i] = job;
      slot = i;
      break;
    }
  }
  MutexUnlock(mutex);
  bool started = false;
  if (slot >= 0) {
    // The id is written before the thread may be reaped: the reaper only takes a job whose done flag
    // is set, and it joins by this id.
    u32 id = 0;
    started = ThreadStart(AsyncCallThread, job, &id) && id != 0;
    if (started) {
      job->threadId = id;
    } else {
      MutexLock(mutex);
      g_slots[slot] = nullptr;
      MutexUnlock(mutex);
    }
  }
  if (!started) {
    // With no free slot or no thread, the call runs here and blocks the caller until it ends.
    fn(&job->result, StringData(&job->args));
    AnswerAndFree(job);
  }
  if (reply) reply->Release();
}

void ReapAsyncPool() {
  NMutex* mutex = PoolMutex();
  for (i32 i = 0; i < kAsyncPoolSlots; ++i) {
    MutexLock(mutex);
    AsyncCallJob* job = g_slots[i];
    if (job && AtomicLoad(&job->done)) g_slots[i] = nullptr;
    else job = nullptr;
    MutexUnlock(mutex);
    if (!job) continue;
    if (job->threadId) {
      // The work is already done at this point; the wait covers only the thread's return.
      ThreadJoin(job->threadId, 1000);
      ThreadDetach(job->threadId);
    }
    AnswerAndFree(job);
  }
}

bool AsyncPoolShutdown(u32 timeoutMs) {
  NMutex* mutex = PoolMutex();
  bool allEnded = true;
  for (i32 i = 0; i < kAsyncPoolSlots; ++i) {
    MutexLock(mutex);
    AsyncCallJob* job = g_slots[i];
    g_slots[i] = nullptr;
    MutexUnlock(mutex);
    if (!job) continue;
    if (job->threadId) {
      // The limit applies to each thread in turn, so the waits can add up over the slots.
      if (!ThreadJoin(job->threadId, timeoutMs)) allEnded = false;
      ThreadDetach(job->threadId);
    }
    // The worker does not touch the reply, so it can go even while the thread still runs.
    if (job->reply) {
      job->reply->~NBridgeReply();  // unanswered: "EDROPPED"
      MemFree(job->reply);
      job->reply = nullptr;
    }
    // An unfinished job stays allocated, because its thread still uses the argument and result
    // strings.
    if (AtomicLoad(&job->done)) {
      StringRelease(&job->args);
      StringRelease(&job->result);
      MemFree(job);
    }
  }
  return allEnded;
}

// Finished jobs count as busy until they are reaped.
i32 AsyncPoolBusySlots() {
  NMutex* mutex = PoolMutex();
  i32 n = 0;
  MutexLock(mutex);
  for (AsyncCallJob* job : g_slots) n += job != nullptr;
  MutexUnlock(mutex);
  return n;
}
