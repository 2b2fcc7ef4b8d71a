// NHttp2Queue: how the tasks of one client share its HTTP/2 connection. Tasks waiting for the connection
// another task is making sleep in the waiter list; requests on the connection wait in the stream list,
// and one task at a time (the driver) reads frames for all of them.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NHttpStream;
struct NHttp2WakeSlot;
struct NTaskWaiter;

// A list node of a task waiting for the connection; the waiter record lives on that task's stack.
struct NHttp2ConnWaiter {
  NTaskWaiter* waiter;
  NHttp2ConnWaiter* next;
};

// How tasks sleep and wake: set by the transport that shares the connection, so the exchange itself
// needs no fiber code (and runs over bytes in memory in tests).
struct NHttp2WaitOps {
  // Suspends the running task in its slot until woken; false when there is no task to suspend.
  bool (*sleep)(NHttpClient* client, NHttp2WakeSlot* slot);
  // Resumes a sleeping task once: the fired flag decides between a completion and a hand-over.
  void (*wake)(NTaskWaiter* waiter);
};

struct NHttp2Queue {
  u8 connecting;  // a task is making the shared connection
  u8 driving;     // a task reads frames for every stream of the shared connection
  u8 pumping;     // Http2PumpFrames is running; a nested call returns at once
  NString host;   // origin of the connection being made
  u16 port;
  NString key;    // its route key
  NHttp2ConnWaiter* waiters;
  NHttpStream* head;
  NHttpStream* tail;
  const NHttp2WaitOps* waitOps;  // none: nobody can sleep on this queue
};

void Http2QueueInit(NHttp2Queue* queue);
void Http2QueueRelease(NHttp2Queue* queue);
// The client's queue, made on first use; none when memory runs out.
NHttp2Queue* GetHttp2Queue(NHttpClient* client);
// Frees the client's queue (when the client is destroyed).
void Http2QueueFree(NHttpClient* client);
// No driver and no stream queued.
bool Http2QueueIdle(const NHttp2Queue* queue);
void Http2QueueAppend(NHttp2Queue* queue, NHttpStream* stream);
void Http2QueueUnlink(NHttp2Queue* queue, NHttpStream* stream);

// Wakes the slot's sleeping task, if any.
void Http2WakeSlot(NHttp2Queue* queue, NHttp2WakeSlot* slot);
// Suspends the running task in its slot until Http2WakeSlot; false when it cannot sleep.
bool Http2SleepInSlot(NHttpClient* client, NHttp2Queue* queue, NHttp2WakeSlot* slot);

// The fiber tasks of the client's loop (the transports' wait table).
extern const NHttp2WaitOps kHttp2TaskWaits;
// Suspends the running task until the connection being made is ready (or has failed); false when
// there is no task to suspend.
bool Http2WaitForConnection(NHttpClient* client, NHttp2Queue* queue);
// Clears the connecting flag and wakes every task waiting for the connection.
void Http2WakeConnectionWaiters(NHttp2Queue* queue);
