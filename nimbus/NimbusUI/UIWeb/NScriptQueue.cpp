#include "NScriptQueue.h"

#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"

namespace {

void FreeNodes(NScriptNode* node) {
  while (node) {
    NScriptNode* next = node->next;
    StringRelease(&node->script);
    MemFree(node);
    node = next;
  }
}

// Takes the whole list and forgets the pending wake-up: whoever takes the list is now flushing.
NScriptNode* TakeAll(NScriptQueue* queue) {
  MutexLock(&queue->mutex);
  NScriptNode* list = queue->first;
  queue->first = queue->last = nullptr;
  queue->count = 0;
  queue->wakePending = 0;
  MutexUnlock(&queue->mutex);
  return list;
}

}  // namespace

void ScriptQueueInit(NScriptQueue* queue, NScriptWakeFn wake, void* wakeTarget) {
  queue->first = queue->last = nullptr;
  queue->count = 0;
  queue->wakePending = 0;
  queue->wake = wake;
  queue->wakeTarget = wakeTarget;
  MutexInit(&queue->mutex);
}

void ScriptQueueRelease(NScriptQueue* queue) {
  ScriptQueueClear(queue);
  MutexDestroy(&queue->mutex);
}

bool ScriptQueuePush(NScriptQueue* queue, const char* script) {
  if (!script || !*script) return false;
  auto* node = static_cast<NScriptNode*>(MemCalloc(1, sizeof(NScriptNode)));
  if (!node) {
    NLOG_W("webshell", "script dropped: out of memory");
    return false;
  }
  node->script = StringFromCStr(script);
  MutexLock(&queue->mutex);
  if (queue->count >= kScriptQueueLimit) {
    MutexUnlock(&queue->mutex);
    FreeNodes(node);
    // A lost script can be a lost answer: leave a trace of it.
    NLOG_W("webshell", "script dropped: %d scripts already waiting for the UI thread", kScriptQueueLimit);
    return false;
  }
  if (queue->last) queue->last->next = node;
  else queue->first = node;
  queue->last = node;
  ++queue->count;
  if (queue->wakePending || !queue->wake) {
    MutexUnlock(&queue->mutex);
    return true;
  }
  queue->wakePending = 1;
  MutexUnlock(&queue->mutex);
  // Posted outside the lock: the wake-up may run on the UI thread at once and flush.
  if (!queue->wake(queue->wakeTarget)) {
    MutexLock(&queue->mutex);
    queue->wakePending = 0;
    MutexUnlock(&queue->mutex);
  }
  return true;
}

void ScriptQueueFlush(NScriptQueue* queue, NScriptRunFn run, void* runTarget) {
  for (NScriptNode* list = TakeAll(queue); list; list = TakeAll(queue)) {
    for (NScriptNode* node = list; node; node = node->next) run(runTarget, StringData(&node->script));
    FreeNodes(list);
  }
}

void ScriptQueueClear(NScriptQueue* queue) { FreeNodes(TakeAll(queue)); }
