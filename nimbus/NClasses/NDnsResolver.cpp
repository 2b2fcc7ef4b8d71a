/*
 * Resolves a host name for a coroutine without blocking its loop. ResolveHost first tries an IP
 * literal and the cache; on a miss it queues a request, starts the worker thread if needed and
 * yields. The thread does the blocking lookup, fills the cache and posts DnsCompletion to the
 * loop, which copies the answer into the waiting task's result and resumes it. Completion, timeout
 * and cancellation compete for one waiter, so a single one decides the outcome. Task and worker
 * each hold a reference to the request, which may outlive the call.
 */
#include "NDnsResolver.h"

#include <string.h>

#include "Async/NLoop.h"
#include "Async/NScheduler.h"
#include "NClock.h"
#include "NMemory.h"
#include "NThread.h"

namespace {

const u32 kIdleWaitMs = 5000;
// At process exit a lookup stuck in the system resolver must not hold the exit up for long.
const u32 kShutdownJoinMs = 1000;
const i32 kRawLookupCapacity = 64;

struct ResolverGlobals {
  NMutex lock;
  NDnsResolver* resolver;
  bool registered;
  volatile i32 initLock;
  volatile i32 initialised;
};
ResolverGlobals g_dns;

// Initialises the mutex once. The flag is set only after MutexInit, so a thread that skips the
// spin lock finds the mutex ready, and the second test under the lock stops a latecomer from
// initialising it again.
void GlobalsInit() {
  if (AtomicLoad(&g_dns.initialised)) return;
  SpinLock(&g_dns.initLock);
  if (!g_dns.initialised) {
    MutexInit(&g_dns.lock);
    AtomicStore(&g_dns.initialised, 1);
  }
  SpinUnlock(&g_dns.initLock);
}

// Frees the request with its last reference. completionNode is null by then if the worker took it;
// otherwise the request still owns it.
void RequestRelease(NDnsRequest* r) {
  if (!r || AtomicDecrement(&r->refs) != 0) return;
  MemFree(r->completionNode);
  MemFree(r);
}

i32 FilterByFamily(NSockAddr* a, i32 n, i32 family) {
  if (family != 4 && family != 6) return n;
  i32 kept = 0;
  for (i32 i = 0; i < n; ++i) {
    if (a[i].family == family) a[kept++] = a[i];
  }
  return kept;
}

// > 0 records answered, 0 a miss (ask the thread), -1 a literal of the other family.
i32 ResolveLiteralOrCache(const char* host, NSockAddr* out, i32 capacity, i32 family) {
  NSockAddr literal;
  ParseSockAddr(&literal, host, 0);
  if (literal.family) {
    if ((family == 4 || family == 6) && literal.family != family) return -1;
    out[0] = literal;
    return 1;
  }
  NDnsResolver* resolver = DnsResolverGet();
  if (!resolver) return 0;
  NSockAddr found[kDnsMaxAddresses];
  i32 n = 0;
  {
    NMutexScope scope(&resolver->cacheLock);
    u64 now = MonotonicMs();
    for (NDnsCacheSlot& slot : resolver->cache) {
      if (slot.expiry > now && strcmp(slot.host, host) == 0) {
        n = slot.count;
        memcpy(found, slot.addresses, sizeof(NSockAddr) * static_cast<size_t>(n));
        break;
      }
    }
  }
  n = FilterByFamily(found, n, family);
  // A live cache entry with no address of the wanted family counts as a miss, so the name goes to
  // the thread again.
  if (n <= 0) return 0;
  if (n > capacity) n = capacity;
  memcpy(out, found, sizeof(NSockAddr) * static_cast<size_t>(n));
  return n;
}

void DnsResolveAndCache(NDnsResolver* resolver, NDnsRequest* r) {
  r->success = 0;
  r->count = 0;
  NSockAddr literal;
  ParseSockAddr(&literal, r->host, 0);
  if (literal.family) {
    r->addresses[0] = literal;
    r->count = 1;
  } else {
    NSockAddr raw[kRawLookupCapacity];
    i32 n = GetAddrInfoList(r->host, raw, kRawLookupCapacity);
    // The system may list an address more than once, so up to 64 raw entries are reduced to at
    // most 16 distinct ones, in the order given.
    for (i32 i = 0; i < n && r->count < kDnsMaxAddresses; ++i) {
      if (raw[i].family != 4 && raw[i].family != 6) continue;
      bool seen = false;
      for (i32 k = 0; k < r->count && !seen; ++k) seen = SockAddrEqual(&raw[i], &r->addresses[k]);
      if (seen) continue;
      r->addresses[r->count] = raw[i];
      r->addresses[r->count].port = 0;
      ++r->count;
    }
    if (r->count > 0) {
      NMutexScope scope(&resolver->cacheLock);
      u64 now = MonotonicMs();
      NDnsCacheSlot* target = nullptr;
      for (NDnsCacheSlot& slot : resolver->cache) {
        if (slot.expiry > now && strcmp(slot.host, r->host) == 0) {
          target = &slot;
          break;
        }
      }
      if (!target) {
        target = &resolver->cache[0];
        for (NDnsCacheSlot& slot : resolver->cache) {
          // A slot never used has expiry 0 from the zeroed record and is taken before a used one;
          // in a full table the slot that expires first gives way.
          if (slot.expiry < target->expiry) target = &slot;
        }
      }
      memcpy(target->host, r->host, sizeof(target->host));
      memcpy(target->addresses, r->addresses, sizeof(target->addresses));
      target->count = r->count;
      target->expiry = now + kDnsCacheLifetimeMs;
    }
  }
  // Filtering comes after caching, so the cache keeps both families and a lookup made for IPv4 can
  // later answer one for IPv6.
  r->count = FilterByFamily(r->addresses, r->count, r->family);
  r->success = r->count > 0;
}

i64 ResolverThreadMain(void* p) {
  NDnsResolver* resolver = static_cast<NDnsResolver*>(p);
  for (;;) {
    MutexLock(&resolver->queueLock);
    while (!resolver->head) {
      if (resolver->stop) {
        MutexUnlock(&resolver->queueLock);
        // This is the thread's last touch of the resolver: once the flag reads 0,
        // DnsResolverShutdown may free the record.
        AtomicStore(&resolver->threadRunning, 0);
        return 0;
      }
      ConditionWait(&resolver->queueSignal, kIdleWaitMs);
    }
    NDnsRequest* r = resolver->head;
    resolver->head = r->next;
    if (!resolver->head) resolver->tail = nullptr;
    r->next = nullptr;
    MutexUnlock(&resolver->queueLock);

    DnsResolveAndCache(resolver, r);

    MutexLock(&resolver->queueLock);
    bool stopping = resolver->stop;
    MutexUnlock(&resolver->queueLock);
    // The node leaves the request before posting, so RequestRelease cannot free one that the loop
    // now has. After a successful post the loop may already have released r, so it must not be
    // touched here again.
    NLoopTask* node = r->completionNode;
    r->completionNode = nullptr;
    // While the process exits, loops are going away: drop the answer instead of posting it.
    if (stopping || !LoopPostIfAlive(r->loop, node)) {
      MemFree(node);
      RequestRelease(r);
    }
  }
}

// Appends the request to the queue, starting the worker on the first submission. On false nothing
// was queued and the worker has taken no reference.
bool DnsSubmit(NDnsRequest* r) {
  NDnsResolver* resolver = DnsResolverGet();
  if (!resolver) return false;
  NMutexScope scope(&resolver->queueLock);
  if (resolver->stop) return false;
  if (!resolver->threadStarted) {
    AtomicStore(&resolver->threadRunning, 1);
    u32 id = 0;
    if (!ThreadStart(ResolverThreadMain, resolver, &id)) {
      AtomicStore(&resolver->threadRunning, 0);
      return false;
    }
    resolver->threadId = id;
    resolver->threadStarted = 1;
  }
  r->next = nullptr;
  if (resolver->tail) {
    resolver->tail->next = r;
  } else {
    resolver->head = r;
  }
  resolver->tail = r;
  ConditionSignal(&resolver->queueSignal);
  return true;
}

void DnsCompletion(void* p) {
  NDnsRequest* r = static_cast<NDnsRequest*>(p);
  // Only the winner of the waiter may touch result: it lives on ResolveHost's stack and may be
  // gone once a timeout or cancellation has resumed the task.
  if (TaskWaiterTryFire(&r->waiter)) {
    NDnsResult* result = r->result;
    result->success = r->success;
    if (r->success) {
      i32 n = r->count < result->capacity ? r->count : result->capacity;
      memcpy(result->out, r->addresses, sizeof(NSockAddr) * static_cast<size_t>(n));
      result->count = n;
    }
    result->done = 1;
    TaskWaiterResume(&r->waiter);
  }
  RequestRelease(r);
}

void DnsTimeout(void* p) {
  NDnsRequest* r = static_cast<NDnsRequest*>(p);
  // The one-shot timer has fired, so clearing its id keeps DnsSubmitAndWait from cancelling it. No
  // reference is dropped here, as the worker's is still in use.
  r->waiter.timerId = 0;
  if (!TaskWaiterTryFire(&r->waiter)) return;
  r->result->done = 1;
  r->result->success = 0;
  TaskWaiterResume(&r->waiter);
}

// Takes over the caller's reference to r and releases it on every return path.
bool DnsSubmitAndWait(NLoop* loop, NDnsRequest* r, NDnsResult* result, NTask* task, u32 timeoutMs) {
  result->success = 0;
  result->done = 0;
  if (!loop) {
    RequestRelease(r);
    return false;
  }
  r->result = result;
  r->completionNode = LoopNewTask(DnsCompletion, r);
  NLoopTask* held = nullptr;
  TaskWaiterInit(&r->waiter, task, loop, &held);
  if (!r->completionNode || !CancelWaitPrepare(&r->waiter)) {
    RequestRelease(r);
    return false;
  }
  if (timeoutMs) {
    r->waiter.timerId = LoopAddOneShotTimer(loop, timeoutMs, DnsTimeout, r);
    if (!r->waiter.timerId) {
      MemFree(held);
      RequestRelease(r);
      return false;
    }
  }
  // Both references must be in place before submission, as the worker side may finish and drop its
  // own before DnsSubmit returns.
  AtomicStore(&r->refs, 2);
  if (!DnsSubmit(r)) {
    if (r->waiter.timerId) LoopCancelTimer(loop, r->waiter.timerId);
    MemFree(held);
    AtomicStore(&r->refs, 1);
    RequestRelease(r);
    return false;
  }
  NCancelWait wait;
  CancelWaitRegister(&wait, &r->waiter);
  if (!result->done) TaskYield();
  CancelWaitFinish(&wait, &r->waiter);
  // The timer callback holds r without a reference of its own, so the timer must be cancelled
  // before the release.
  if (r->waiter.timerId) LoopCancelTimer(loop, r->waiter.timerId);
  RequestRelease(r);
  if (TaskIsCancelled(task)) return false;
  return result->success != 0;
}

}  // namespace

void DnsClientInit(NDnsClient* client, NLoop* loop) { client->loop = loop; }

NDnsResolver* DnsResolverGet() {
  GlobalsInit();
  NMutexScope scope(&g_dns.lock);
  if (g_dns.resolver) return g_dns.resolver;
  NDnsResolver* resolver = static_cast<NDnsResolver*>(MemAlloc(sizeof(NDnsResolver)));
  if (!resolver) return nullptr;
  memset(resolver, 0, sizeof(*resolver));
  MutexInit(&resolver->queueLock);
  ConditionInit(&resolver->queueSignal, &resolver->queueLock);
  MutexInit(&resolver->cacheLock);
  g_dns.resolver = resolver;
  g_dns.registered = true;
  LoopAddExitHook(DnsResolverShutdown);
  return resolver;
}

void DnsResolverShutdown() {
  GlobalsInit();
  NDnsResolver* resolver;
  {
    NMutexScope scope(&g_dns.lock);
    if (!g_dns.registered) return;
    resolver = g_dns.resolver;
    g_dns.resolver = nullptr;
    g_dns.registered = false;
  }
  if (!resolver) return;
  MutexLock(&resolver->queueLock);
  resolver->stop = 1;
  ConditionBroadcast(&resolver->queueSignal);
  bool started = resolver->threadStarted;
  // Requests nobody will resolve now.
  NDnsRequest* queued = resolver->head;
  // With the queue emptied, the worker has at most the lookup in progress left. The releases below
  // drop the worker's references, not those of the waiting tasks.
  resolver->head = resolver->tail = nullptr;
  MutexUnlock(&resolver->queueLock);
  while (queued) {
    NDnsRequest* next = queued->next;
    RequestRelease(queued);
    queued = next;
  }
  bool ended = true;
  if (started) {
    // Taken before the join, so that the join and the polling after it share one budget: a join
    // that gives up after 400 ms leaves about 600 ms of polling.
    u64 deadline = MonotonicMs() + kShutdownJoinMs;
    ended = ThreadJoin(resolver->threadId, kShutdownJoinMs);
    while (AtomicLoad(&resolver->threadRunning) && MonotonicMs() < deadline) ThreadSleepMs(1);
    ended = ended || !AtomicLoad(&resolver->threadRunning);
    if (!ended) ThreadDetach(resolver->threadId);
  }
  // A thread still inside the system resolver keeps using the record: leave it to the process's end.
  if (!ended) return;
  ConditionDestroy(&resolver->queueSignal);
  MutexDestroy(&resolver->queueLock);
  MutexDestroy(&resolver->cacheLock);
  MemFree(resolver);
}

i32 ResolveHost(NDnsClient* client, const char* host, NSockAddr* out, i32 capacity, i32 family, u32 timeoutMs) {
  NTask* task = CurrentTask();
  if (!task || !client || !host || !*host || !out || capacity <= 0) return 0;
  // A longer name is not a name the system can resolve; cutting it would resolve a different one.
  if (strlen(host) > static_cast<size_t>(kDnsMaxHostLength)) return 0;
  if (TaskIsCancelled(task)) return 0;
  i32 n = ResolveLiteralOrCache(host, out, capacity, family);
  // A literal of the other family (-1) becomes 0 without a trip to the thread: "::1" asked for as
  // IPv4 has no answer to look up.
  if (n != 0) return n > 0 ? n : 0;
  NDnsRequest* r = static_cast<NDnsRequest*>(MemAlloc(sizeof(NDnsRequest)));
  if (!r) return 0;
  memset(r, 0, sizeof(*r));
  r->refs = 1;
  r->loop = client->loop;
  memcpy(r->host, host, strlen(host) + 1);
  r->family = family;
  NDnsResult result;
  memset(&result, 0, sizeof(result));
  result.task = task;
  result.out = out;
  result.capacity = capacity;
  if (!DnsSubmitAndWait(client->loop, r, &result, task, timeoutMs)) return 0;
  return result.count;
}
