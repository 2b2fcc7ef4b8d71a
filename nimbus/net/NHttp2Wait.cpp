// Tasks that share an HTTP/2 connection sleep and wake through loop callbacks: one waits for the
// connection another is making, a submitter waits for its streams or its turn to drive.
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NTask.h"
#include "NClasses/NTaskWaiter.h"
#include "NHttp2Queue.h"
#include "NHttpClient.h"
#include "NHttpStream.h"

namespace {

// Posts the wake-up unless someone else already won the fired flag.
void Fire(NTaskWaiter* w) {
  if (w && w->loop && TaskWaiterTryFire(w)) LoopPost(w->loop, WakeWaiter, w);
}

bool SleepInSlot(NHttpClient* c, NHttp2WakeSlot* slot) {
  NTask* task = CurrentTask();
  if (!task || !c->loop) return false;
  NTaskWaiter w;
  TaskWaiterInit(&w, task, c->loop, nullptr);
  slot->sleeping = &w;
  TaskYield();
  slot->sleeping = nullptr;
  return true;
}

}  // namespace

const NHttp2WaitOps kHttp2TaskWaits = {SleepInSlot, Fire};

bool Http2WaitForConnection(NHttpClient* c, NHttp2Queue* q) {
  NTask* task = CurrentTask();
  if (!task || !c->loop) return false;
  NTaskWaiter w;
  TaskWaiterInit(&w, task, c->loop, nullptr);
  NHttp2ConnWaiter node = {&w, q->waiters};
  q->waiters = &node;
  TaskYield();
  for (NHttp2ConnWaiter** p = &q->waiters; *p; p = &(*p)->next) {
    if (*p != &node) continue;
    *p = node.next;
    break;
  }
  return true;
}

void Http2WakeConnectionWaiters(NHttp2Queue* q) {
  q->connecting = 0;
  NHttp2ConnWaiter* list = q->waiters;
  q->waiters = nullptr;
  while (list) {
    NHttp2ConnWaiter* next = list->next;  // the node lives on a stack that may unwind once woken
    Fire(list->waiter);
    list = next;
  }
}
