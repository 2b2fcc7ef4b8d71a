/*
 * Keeps a client's HTTP/2 queue record and its singly linked list of streams. The record is made
 * by the first GetHttp2Queue and lives until Http2QueueFree. Streams are linked through their own
 * next field, so a stream can be in one such list at a time. Sleeping and waking go through the
 * waitOps table; without one, sleeping reports false and waking does nothing.
 */
#include "NHttp2Queue.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NHttpClient.h"
#include "NHttpStream.h"


void Http2QueueInit(NHttp2Queue* q) {
  memset(q, 0, sizeof(*q));
  StringInit(&q->host);
  StringInit(&q->key);
}

void Http2QueueRelease(NHttp2Queue* q) {
  StringRelease(&q->host);
  StringRelease(&q->key);
}

NHttp2Queue* GetHttp2Queue(NHttpClient* c) {
  if (!c->http2Queue) {
    c->http2Queue = static_cast<NHttp2Queue*>(MemAlloc(sizeof(NHttp2Queue)));
    if (c->http2Queue) Http2QueueInit(c->http2Queue);
  }
  return c->http2Queue;
}

void Http2QueueFree(NHttpClient* c) {
  if (!c->http2Queue) return;
  Http2QueueRelease(c->http2Queue);
  MemFree(c->http2Queue);
  c->http2Queue = nullptr;
}

bool Http2QueueIdle(const NHttp2Queue* q) { return !q->driving && !q->head; }

void Http2QueueAppend(NHttp2Queue* q, NHttpStream* st) {
  st->next = nullptr;
  if (q->tail) q->tail->next = st;
  else q->head = st;
  q->tail = st;
}

void Http2QueueUnlink(NHttp2Queue* q, NHttpStream* st) {
  NHttpStream* previous = nullptr;
  for (NHttpStream* p = q->head; p; previous = p, p = p->next) {
    if (p != st) continue;
    if (previous) previous->next = p->next;
    else q->head = p->next;
    // Unlinking the last stream moves the tail back, to null when the list is now empty; otherwise
    // the next append would link behind the removed stream.
    if (q->tail == p) q->tail = previous;
    p->next = nullptr;
    return;
  }
}

void Http2WakeSlot(NHttp2Queue* q, NHttp2WakeSlot* slot) {
  if (slot && slot->sleeping && q->waitOps) q->waitOps->wake(slot->sleeping);
}

bool Http2SleepInSlot(NHttpClient* c, NHttp2Queue* q, NHttp2WakeSlot* slot) {
  return q->waitOps && q->waitOps->sleep(c, slot);
}
