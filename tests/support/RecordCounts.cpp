/*
 * Reads the thread registry and the bridge reply list under their own locks, for counts and for a
 * wait on one detached thread.
 */
#include "RecordCounts.h"

#include "NClasses/NThreadRegistry.h"
#include "NimbusUI/UIWeb/NBridgeReplies.h"

i32 ThreadRegistryRecordCount() {
  ThreadRegistryInit();
  MutexLock(&g_threadRegistry.lock);
  i32 n = g_threadRegistry.list.count;
  MutexUnlock(&g_threadRegistry.lock);
  return n;
}

namespace {
// The caller holds the registry's lock. Adopted and reusable records do not count, so a finished
// record with the same id cannot prolong the wait.
bool DetachedStillRunning(u32 id) {
  for (NCleanupNode* n = g_threadRegistry.list.first; n; n = n->next) {
    // The list node stores the record's address as an integer.
    const NThreadRecord* r = reinterpret_cast<const NThreadRecord*>(static_cast<uintptr_t>(n->value));
    if (r->threadId == id && !r->adopted && !r->reusable) return true;
  }
  return false;
}
}  // namespace

// The list is searched again after each wake, since the condition does not say which thread ended.
void ThreadRegistryWaitDetachedEnd(u32 id) {
  ThreadRegistryInit();
  MutexLock(&g_threadRegistry.lock);
  while (DetachedStillRunning(id)) ConditionWait(&g_threadRegistry.finished, kWaitForever);
  MutexUnlock(&g_threadRegistry.lock);
}

i32 BridgeLiveRecordCount() {
  SpinLock(&g_bridgeReplies.lock);
  i32 n = 0;
  // Walks the whole list under the spin lock, so the time grows with the records alive.
  for (NBridgeReplyRecord* r = g_bridgeReplies.first; r; r = r->next) ++n;
  SpinUnlock(&g_bridgeReplies.lock);
  return n;
}
