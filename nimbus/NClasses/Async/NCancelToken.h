// NCancelToken: a cancellation flag with a parent chain and a list of waiters. Cancelling fires each
// waiter once, on the cancelling thread, with the token's mutex released; removing a waiter waits until
// its callback has finished, so waiter nodes may live on a task's stack.
#pragma once
#include "NClasses/NCondition.h"

struct NCancelWaiter {
  i32 (*callback)(void* argument);
  void* argument;
  NCancelWaiter* next;
  NCancelWaiter* prev;
};

struct NCancelToken {
  volatile i32 cancelled;
  NCancelToken* parent;  // cancelled when any ancestor is
  NCancelWaiter* waiters;
  NMutex mutex;
  NCancelWaiter* firing;         // waiters taken off the list by a cancel, not yet called
  NCancelWaiter* runningWaiter;  // the waiter whose callback runs now
  u32 runningThread;
  NCondition callbackDone;
};

void CancelTokenInit(NCancelToken* token, NCancelToken* parent);
void CancelTokenDestroy(NCancelToken* token);
// Any thread: sets the flag and fires the token's own waiters.
void CancelTokenCancel(NCancelToken* token);
bool CancelTokenIsCancelled(NCancelToken* token);
// Pushes the waiter, or calls it at once (outside the mutex) when the token is already cancelled.
void CancelTokenAddWaiter(NCancelToken* token, NCancelWaiter* node);
void CancelTokenRemoveWaiter(NCancelToken* token, NCancelWaiter* node);
