/*
 * Keeps a token's waiters on two lists under its mutex: those still waiting, and those a cancel
 * has claimed but not yet called. Cancelling sets the flag, moves the waiters across and calls
 * them one by one without the mutex, recording which one runs and on which thread. Removal uses
 * that record to wait for a running callback. The cancelled test takes no lock and follows the
 * parents, so a parent must outlive its children.
 */
#include "NCancelToken.h"

namespace {

// A node with no predecessor that isn't the head is on no list, and is left alone.
void Unlink(NCancelWaiter** head, NCancelWaiter* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else if (*head == node) {
    *head = node->next;
  } else {
    return;
  }
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

bool Contains(NCancelWaiter* head, NCancelWaiter* node) {
  for (NCancelWaiter* w = head; w; w = w->next) {
    if (w == node) return true;
  }
  return false;
}

}  // namespace

void CancelTokenInit(NCancelToken* token, NCancelToken* parent) {
  token->cancelled = 0;
  token->parent = parent;
  token->waiters = nullptr;
  token->firing = nullptr;
  token->runningWaiter = nullptr;
  token->runningThread = 0;
  MutexInit(&token->mutex);
  ConditionInit(&token->callbackDone, &token->mutex);
}

void CancelTokenDestroy(NCancelToken* token) {
  ConditionDestroy(&token->callbackDone);
  MutexDestroy(&token->mutex);
}

bool CancelTokenIsCancelled(NCancelToken* token) {
  for (NCancelToken* t = token; t; t = t->parent) {
    if (AtomicLoad(&t->cancelled)) return true;
  }
  return false;
}

void CancelTokenCancel(NCancelToken* token) {
  if (!token) return;
  MutexLock(&token->mutex);
  AtomicStore(&token->cancelled, 1);
  // Move the whole list to the firing list, then call each with the mutex released.
  NCancelWaiter* list = token->waiters;
  token->waiters = nullptr;
  if (list) {
    NCancelWaiter* tail = list;
    while (tail->next) tail = tail->next;
    tail->next = token->firing;
    if (token->firing) token->firing->prev = tail;
    token->firing = list;
  }
  while (token->firing) {
    NCancelWaiter* w = token->firing;
    Unlink(&token->firing, w);
    token->runningWaiter = w;
    token->runningThread = CurrentThreadId();
    MutexUnlock(&token->mutex);
    // The mutex is free here, so a callback may add or remove waiters on this token. The token is
    // locked again afterwards and must outlive the call.
    w->callback(w->argument);
    MutexLock(&token->mutex);
    token->runningWaiter = nullptr;
    token->runningThread = 0;
    ConditionBroadcast(&token->callbackDone);
  }
  MutexUnlock(&token->mutex);
}

void CancelTokenAddWaiter(NCancelToken* token, NCancelWaiter* node) {
  node->next = node->prev = nullptr;
  MutexLock(&token->mutex);
  // Tested under the mutex that a cancel holds to set the flag, so a waiter is either listed in
  // time to be claimed or sees the flag.
  if (!CancelTokenIsCancelled(token)) {
    node->next = token->waiters;
    if (token->waiters) token->waiters->prev = node;
    token->waiters = node;
    MutexUnlock(&token->mutex);
    return;
  }
  MutexUnlock(&token->mutex);
  node->callback(node->argument);
}

void CancelTokenRemoveWaiter(NCancelToken* token, NCancelWaiter* node) {
  MutexLock(&token->mutex);
  if (Contains(token->waiters, node)) {
    Unlink(&token->waiters, node);
  } else if (Contains(token->firing, node)) {
    Unlink(&token->firing, node);
  }
  // A callback removing its own waiter must not wait for itself, hence the thread test.
  while (token->runningWaiter == node && token->runningThread != CurrentThreadId()) {
    ConditionWait(&token->callbackDone, 100);
  }
  MutexUnlock(&token->mutex);
}
