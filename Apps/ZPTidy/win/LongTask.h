// The one long-task slot of the process: a bridge handler hands a long job (a scan, a clean, the folder
// picker) to a worker thread that the UI loop starts, watches and joins; one task at a time.
#pragma once
#include "NClasses/NMutex.h"
#include "NClasses/NString.h"
#include "ScanProgress.h"

class NBridgeReply;

constexpr i32 kLongTaskArgsSize = 16384;  // at most 16383 bytes and the NUL

struct LongTaskState {
  volatile i32 cancel;  // atomic exchange only; nonzero asks the backend to stop
  volatile i32 done;    // atomic exchange only; the worker has stored its result
  u8 startRequested;    // UI thread
  u8 running;           // UI thread
  i32 kind;
  u32 workerThreadId;   // 0 = none
  ScanProgress progress;
  char args[kLongTaskArgsSize];
  i64 number;
  NBridgeReply* reply;  // heap copy of the request to answer; null = none
};

extern LongTaskState g_longTask;
extern NMutex g_progressMutex;

// Runs the backend of task->kind on the worker thread and returns its whole reply text.
typedef NString (*LongTaskRunner)(LongTaskState* task);
// The application's table of task kinds; tests put their own runner in its place.
void SetLongTaskRunner(LongTaskRunner runner);

// Clears the slot, the result and the progress record (main, before anything else uses them).
void LongTaskReset();
// Takes over the reference of reply (released before returning) and keeps a copy when it accepts; false
// when a task is pending or running or the copy cannot be made.
bool StartTask(i32 kind, NBridgeReply* reply, const char* args, i64 number);
// Sets cancel; returns its previous value.
i32 CancelTask();
i64 WorkerThreadMain(void* unused);

// One turn of the UI loop: start a requested worker, deliver a finished one, or send "scan.progress"
// (at most every 200 ms, only while the shell exists and is ready).
void LongTaskPump(i64 nowMs);
// Shutdown: sets cancel, waits up to timeoutMs for the worker and answers its request "EDROPPED". False
// when the worker was still running.
bool LongTaskShutdown(u32 timeoutMs);

// The "scan.progress" data of a progress record, keys in their fixed order.
NString ProgressEventJson(const ScanProgress* progress);
// Backends: the progress record's current text, cut to fit without splitting a character.
void SetProgressCurrent(ScanProgress* progress, const char* text);
