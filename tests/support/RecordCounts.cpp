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

i32 BridgeLiveRecordCount() {
  SpinLock(&g_bridgeReplies.lock);
  i32 n = 0;
  for (NBridgeReplyRecord* r = g_bridgeReplies.first; r; r = r->next) ++n;
  SpinUnlock(&g_bridgeReplies.lock);
  return n;
}
