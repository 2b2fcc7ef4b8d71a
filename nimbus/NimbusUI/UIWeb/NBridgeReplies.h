// The reply records behind NBridgeReply handles: one per request, shared by the handle's copies on any
// thread, counted, answered at most once, and detached from their shell when the shell goes away. They
// reach the page through a delivery function (the shell's script queue), so they need no OS and run
// under the sanitizers natively.
#pragma once
#include "NWebShell.h"

// Runs a delivery script for the page of `target`; may be called on any thread.
typedef void (*NBridgeDeliverFn)(void* target, const char* script);

struct NBridgeReplyRecord {
  void* target;               // null once detached
  NBridgeDeliverFn deliver;
  i32 inFlight;               // deliveries running; changed only under the list lock
  u32 deliveringThread;       // 0 when none
  u8 targetGone;
  NBridgeReplyRecord* prev;
  NBridgeReplyRecord* next;
  volatile i32 refs;
  i64 id;
  volatile i32 replied;       // 0 -> 1 once, by compare-and-swap
};

// Every live record, linked through prev and next. The spin lock guards the list and every record's
// target, inFlight, deliveringThread and targetGone.
struct NBridgeReplyList {
  volatile i32 lock;
  NBridgeReplyRecord* first;
};
extern NBridgeReplyList g_bridgeReplies;

// A record with one reference, owned by the returned handle's caller; null without memory.
NBridgeReplyRecord* BridgeReplyNew(void* target, NBridgeDeliverFn deliver, i64 id);
// Takes the right to answer: true once per record (false for null).
bool BridgeReplyClaim(NBridgeReplyRecord* record);
// Sends a message (already claimed) to the record's target, unless that target has been detached.
void BridgeReplyDeliver(NBridgeReplyRecord* record, const NString* message);
// From here on no record sends anything to `target`. Returns only when no delivery to it is still
// running on another thread (one running on the calling thread is left to finish).
void BridgeRepliesDetach(void* target);
