// Asynchronous name resolution for coroutines. IP literals and cached names are answered in the task;
// other names go to one process-wide resolver thread, which runs the blocking system lookup, caches the
// answer for 60 s and posts the result back to the task's loop.
#pragma once
#include "NCondition.h"
#include "NSocket.h"
#include "NTaskWaiter.h"

struct NLoop;

const i32 kDnsMaxAddresses = 16;
const i32 kDnsCacheSlots = 64;
const u64 kDnsCacheLifetimeMs = 60000;
const i32 kDnsMaxHostLength = 255;

struct NDnsClient {
  NLoop* loop;  // where answers are delivered
};

struct NDnsResult {
  NTask* task;
  NSockAddr* out;
  i32 capacity;
  i32 count;
  u8 success;
  u8 done;
};

struct NDnsRequest {
  char host[kDnsMaxHostLength + 1];
  NSockAddr addresses[kDnsMaxAddresses];
  i32 count;
  i32 family;  // 0 any, 4, 6
  u8 success;
  NLoop* loop;
  NDnsResult* result;
  NDnsRequest* next;
  volatile i32 refs;
  NTaskWaiter waiter;
  NLoopTask* completionNode;  // prepared before submission
};

struct NDnsCacheSlot {
  char host[kDnsMaxHostLength + 1];
  NSockAddr addresses[kDnsMaxAddresses];
  i32 count;
  u64 expiry;  // MonotonicMs
};

struct NDnsResolver {
  NDnsRequest* head;
  NDnsRequest* tail;
  NMutex queueLock;
  NCondition queueSignal;
  u8 threadStarted;
  u8 stop;
  u32 threadId;
  volatile i32 threadRunning;
  NDnsCacheSlot cache[kDnsCacheSlots];
  NMutex cacheLock;
};

void DnsClientInit(NDnsClient* client, NLoop* loop);
// From a task: the number of addresses written (at most capacity), 0 on any failure. family 0 any, 4
// or 6; timeoutMs 0 means no limit. Names longer than 255 bytes are refused.
i32 ResolveHost(NDnsClient* client, const char* host, NSockAddr* out, i32 capacity, i32 family, u32 timeoutMs);
NDnsResolver* DnsResolverGet();
// Exit hook: stops the thread (waiting a bounded time for a lookup in progress) and frees the resolver.
void DnsResolverShutdown();
