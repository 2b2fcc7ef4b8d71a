// The web shell's queue of scripts posted from other threads for the UI thread. It holds at most
// kScriptQueueLimit scripts (a script beyond that is dropped and logged) and asks for one wake-up of the
// UI thread for however many scripts arrive before the UI thread flushes them. The wake-up itself (a
// message to the web view's window on Windows) comes in as a function, so the queue needs no OS.
#pragma once
#include "NClasses/NMutex.h"
#include "NClasses/NString.h"

constexpr i32 kScriptQueueLimit = 4096;

struct NScriptNode {
  NString script;
  NScriptNode* next;
};

// Asks the UI thread to flush the queue soon; false when the request could not be posted (the next
// script asks again).
typedef bool (*NScriptWakeFn)(void* target);
// Runs one script in the page; called on the flushing thread.
typedef void (*NScriptRunFn)(void* target, const char* script);

struct NScriptQueue {
  NMutex mutex;
  NScriptNode* first;
  NScriptNode* last;
  i32 count;
  u8 wakePending;  // a wake-up is posted and the UI thread has not flushed since
  NScriptWakeFn wake;
  void* wakeTarget;
};

void ScriptQueueInit(NScriptQueue* queue, NScriptWakeFn wake, void* wakeTarget);
// Frees the scripts still waiting, unrun.
void ScriptQueueRelease(NScriptQueue* queue);
// Any thread. False when the script was dropped (empty, queue full or out of memory).
bool ScriptQueuePush(NScriptQueue* queue, const char* script);
// UI thread: runs every waiting script in order, including those pushed while it runs.
void ScriptQueueFlush(NScriptQueue* queue, NScriptRunFn run, void* runTarget);
// Drops every waiting script unrun.
void ScriptQueueClear(NScriptQueue* queue);
