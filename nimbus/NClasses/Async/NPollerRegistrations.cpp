/*
 * Keeps a poller's registrations in a singly linked list headed in NPoller, with count following
 * each insertion and removal so that the wait code can size its arrays from it. Lookups are
 * linear, and each socket appears at most once.
 */
#include "NPollerRegistrations.h"

#include "NClasses/NMemory.h"

NFallbackRegistration* FallbackFind(NPoller* p, i32 socket) {
  for (NFallbackRegistration* r = p->head; r; r = r->next) {
    if (r->socket == socket) return r;
  }
  return nullptr;
}

bool FallbackAdd(NPoller* p, i32 socket, i32 interest, void* cookie) {
  if (FallbackFind(p, socket) || p->count >= kMaxPollRegistrations) return false;
  NFallbackRegistration* r = static_cast<NFallbackRegistration*>(MemAlloc(sizeof(NFallbackRegistration)));
  if (!r) return false;
  *r = {socket, interest, cookie, p->head};
  p->head = r;
  ++p->count;
  return true;
}

bool FallbackModify(NPoller* p, i32 socket, i32 interest, void* cookie) {
  NFallbackRegistration* r = FallbackFind(p, socket);
  if (!r) return false;
  r->interest = interest;
  r->cookie = cookie;
  return true;
}

bool FallbackRemove(NPoller* p, i32 socket) {
  // Walks the links rather than the nodes, so unlinking the head needs no special case.
  for (NFallbackRegistration** link = &p->head; *link; link = &(*link)->next) {
    if ((*link)->socket == socket) {
      NFallbackRegistration* r = *link;
      *link = r->next;
      MemFree(r);
      --p->count;
      return true;
    }
  }
  return false;
}

// Frees the nodes but not their cookies, and leaves an empty list that can be used again.
void FallbackFreeAll(NPoller* p) {
  NFallbackRegistration* r = p->head;
  while (r) {
    NFallbackRegistration* next = r->next;
    MemFree(r);
    r = next;
  }
  p->head = nullptr;
  p->count = 0;
}
