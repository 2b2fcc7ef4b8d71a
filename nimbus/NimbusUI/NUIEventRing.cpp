/*
 * A circular queue in which read chases write and equal indices mean empty; nothing here locks, so
 * pushing and popping belong on one thread.
 */
#include "NUIEvent.h"

#include <string.h>

void EventRingInit(NUIEventRing* ring) { memset(ring, 0, sizeof *ring); }

void EventRingRelease(NUIEventRing* ring) {
  for (NUIEvent& e : ring->slots) StringRelease(&e.text);
  ring->read = ring->write = 0;
}

bool EventRingPush(NUIEventRing* ring, const NUIEvent* event) {
  i32 next = (ring->write + 1) % kUIEventRingSize;
  if (next == ring->read) return false;
  NUIEvent* slot = &ring->slots[ring->write];
  NString keep = slot->text;  // the slot's old text is replaced, not leaked
  *slot = *event;
  // The raw copy brought in the event's text without a share of its own, so the slot's text goes
  // back before StringAssign.
  slot->text = keep;
  StringAssign(&slot->text, &event->text);
  ring->write = next;
  return true;
}

bool EventRingPop(NUIEventRing* ring, NUIEvent* out) {
  if (ring->read == ring->write) return false;
  NUIEvent* slot = &ring->slots[ring->read];
  NString keep = out->text;
  *out = *slot;
  out->text = keep;
  StringAssign(&out->text, &slot->text);
  StringRelease(&slot->text);
  ring->read = (ring->read + 1) % kUIEventRingSize;
  return true;
}

i32 EventRingCount(const NUIEventRing* ring) {
  // Adding the size keeps a wrapped difference positive: write 3 and read 250 give 9.
  return (ring->write - ring->read + kUIEventRingSize) % kUIEventRingSize;
}
