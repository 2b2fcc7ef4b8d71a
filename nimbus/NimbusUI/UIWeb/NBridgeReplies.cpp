/*
 * Tracks each request's answer from creation to the last handle's release. A record is claimed by
 * an atomic swap before a message is built, then delivered, and it leaves the global list only
 * when its count reaches zero. Delivery and detach meet through the list lock: one raises
 * inFlight, the other sets targetGone and waits for inFlight to fall.
 */
#include "NBridgeReplies.h"

#include "NBridgeText.h"
#include "NClasses/NCondition.h"
#include "NClasses/NMemory.h"

NBridgeReplyList g_bridgeReplies;

namespace {

void ListLock() { SpinLock(&g_bridgeReplies.lock); }
void ListUnlock() { SpinUnlock(&g_bridgeReplies.lock); }

void ReleaseRecord(NBridgeReplyRecord* record) {
  if (AtomicDecrement(&record->refs) != 0) return;
  // The record is still linked during this last delivery, so a detach can find it and wait.
  // Unlinking first would hide the running delivery from it.
  if (BridgeReplyClaim(record)) {
    NString message = BridgeDroppedMessage(record->id);
    BridgeReplyDeliver(record, &message);
    StringRelease(&message);
  }
  ListLock();
  if (record->prev) {
    record->prev->next = record->next;
  } else {
    g_bridgeReplies.first = record->next;
  }
  if (record->next) record->next->prev = record->prev;
  ListUnlock();
  MemFree(record);
}

}  // namespace

NBridgeReplyRecord* BridgeReplyNew(void* target, NBridgeDeliverFn deliver, i64 id) {
  // Zeroed memory supplies the starting state: unanswered, nothing in flight, target present, no
  // neighbours.
  auto* record = static_cast<NBridgeReplyRecord*>(MemCalloc(1, sizeof(NBridgeReplyRecord)));
  if (!record) return nullptr;
  record->target = target;
  record->deliver = deliver;
  record->refs = 1;
  record->id = id;
  ListLock();
  record->next = g_bridgeReplies.first;
  if (g_bridgeReplies.first) g_bridgeReplies.first->prev = record;
  g_bridgeReplies.first = record;
  ListUnlock();
  return record;
}

bool BridgeReplyClaim(NBridgeReplyRecord* record) {
  return record && AtomicCompareExchange(&record->replied, 0, 1);
}

void BridgeReplyDeliver(NBridgeReplyRecord* record, const NString* message) {
  ListLock();
  if (record->targetGone) {
    ListUnlock();
    return;
  }
  void* target = record->target;
  if (target) {
    // Counted under the same lock that read the target. A detach therefore either came earlier,
    // and targetGone stopped this delivery, or it comes later and sees the count.
    ++record->inFlight;
    record->deliveringThread = CurrentThreadId();
  }
  ListUnlock();
  if (!target || !record->deliver) return;
  // The lock is not held here, so a delivery never waits on the shell's mutex while holding it;
  // BridgeRepliesDetach waits for inFlight instead.
  NString script = BridgeDeliveryScript(StringData(message));
  if (StringLength(&script) > 0) record->deliver(target, StringData(&script));
  StringRelease(&script);
  ListLock();
  if (--record->inFlight == 0) {
    record->deliveringThread = 0;
    // Clearing the target makes a waiting detach skip this record on its next pass, which ends the
    // wait.
    if (record->targetGone) record->target = nullptr;
  }
  ListUnlock();
}

void BridgeRepliesDetach(void* target) {
  u32 self = CurrentThreadId();
  for (;;) {
    bool wait = false;
    ListLock();
    for (NBridgeReplyRecord* r = g_bridgeReplies.first; r; r = r->next) {
      if (r->target != target) continue;
      r->targetGone = 1;
      if (r->inFlight > 0) {
        // A delivery on this very thread (a handler closing the shell) cannot be waited for.
        if (r->deliveringThread != self) wait = true;
      } else {
        r->target = nullptr;
      }
    }
    ListUnlock();
    if (!wait) break;
    // Sleeps with the lock released, because a delivery needs the lock to lower inFlight.
    ThreadSleepMs(1);
  }
  // Clears the targets that the loop left set for deliveries running on this thread.
  ListLock();
  for (NBridgeReplyRecord* r = g_bridgeReplies.first; r; r = r->next) {
    if (r->target == target) r->target = nullptr;
  }
  ListUnlock();
}

NBridgeReply::NBridgeReply(const NBridgeReply& other) : record(other.record) {
  if (record) AtomicIncrement(&record->refs);
}

NBridgeReply& NBridgeReply::operator=(const NBridgeReply& other) {
  if (this == &other) return *this;
  NBridgeReplyRecord* source = other.record;
  // The new reference is taken before the old one is dropped. For two handles on one record the
  // count goes 2, 3, 2.
  if (source) AtomicIncrement(&source->refs);
  Release();
  record = source;
  return *this;
}

void NBridgeReply::Result(const char* json) {
  // Claiming comes before the JSON check, so a bad reply uses up the answer: after Result("{")
  // sends EBADREPLY, a later Error does nothing.
  if (!BridgeReplyClaim(record)) return;
  NString message;
  if (json && *json && !IsJsonValueText(json)) {
    message = BridgeErrorMessage(record->id, kBridgeBadReply, "handler reply is not valid JSON");
  } else {
    message = BridgeResultMessage(record->id, json);
  }
  BridgeReplyDeliver(record, &message);
  StringRelease(&message);
}

void NBridgeReply::Error(const char* code, const char* message) {
  if (!BridgeReplyClaim(record)) return;
  NString text = BridgeErrorMessage(record->id, code, message);
  BridgeReplyDeliver(record, &text);
  StringRelease(&text);
}

void NBridgeReply::Release() {
  if (!record) return;
  NBridgeReplyRecord* r = record;
  // Cleared first, so a second Release on this handle does nothing, even during the dropped
  // message's delivery.
  record = nullptr;
  ReleaseRecord(r);
}
