// The async call pool: up to 32 shorter blocking calls, each on a thread of its own, answered by the UI
// loop when they are done. When no slot or thread is free the call runs at once on the calling thread.
#pragma once
#include "NClasses/NString.h"

class NBridgeReply;

constexpr i32 kAsyncPoolSlots = 32;

// The body of one call: fills out from the argument text.
typedef void (*AsyncCallFn)(NString* out, const char* args);

struct AsyncCallJob {
  AsyncCallFn fn;
  NString args;
  NString result;
  NBridgeReply* reply;  // heap copy of the request; null when it could not be made
  volatile i32 done;
  u32 threadId;         // 0 = none
};

// Releases the reference held by reply before returning.
void RunAsync(AsyncCallFn fn, const char* args, NBridgeReply* reply);
i64 AsyncCallThread(void* job);
// The UI loop's turn: answers and frees every finished call.
void ReapAsyncPool();
// Shutdown: waits up to timeoutMs for each call still in a slot and answers what is left "EDROPPED"; a
// job whose thread still runs keeps its memory. False when a thread was still running.
bool AsyncPoolShutdown(u32 timeoutMs);
// Calls in slots (tests).
i32 AsyncPoolBusySlots();
