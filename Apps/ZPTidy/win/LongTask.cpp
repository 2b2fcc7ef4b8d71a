/*
 * Runs one job at a time on a worker thread while the UI loop stays free. StartTask only records
 * the request; LongTaskPump starts WorkerThreadMain on one turn, sends progress on later turns,
 * and joins the worker and answers the request once done is set. The done flag hands g_result from
 * the worker to the UI thread, and g_progressMutex guards the progress record both sides touch.
 * LongTaskReset comes first, and LongTaskShutdown ends the slot without delivering a result.
 */
#include "LongTask.h"

#include <new>
#include <string.h>

#include "AppCom.h"
#include "AppState.h"
#include "AppText.h"
#include "NClasses/NMemory.h"
#include "NClasses/NThread.h"
#include "NClasses/NUtfConvert.h"
#include "NimbusUI/UIWeb/NWebShell.h"
#include "ReplyText.h"

LongTaskState g_longTask;
NMutex g_progressMutex;

namespace {

const i64 kProgressIntervalMs = 200;
const char kWorkerNotStarted[] = "无法创建后台工作线程";

NString g_result;  // written by the worker before it sets done
LongTaskRunner g_runner;
volatile i32 g_mutexReady;

// The exchange returns the old value, so MutexInit runs on the first call and later calls pass
// through.
void EnsureProgressMutex() {
  if (AtomicExchange(&g_mutexReady, 1) == 0) MutexInit(&g_progressMutex);
}

// MemAlloc gives raw memory, so the copy is built in place and must end in FreeReply, which runs
// the destructor before MemFree.
NBridgeReply* NewReplyCopy(const NBridgeReply* reply) {
  void* memory = MemAlloc(sizeof(NBridgeReply));
  return memory ? new (memory) NBridgeReply(*reply) : nullptr;
}

void FreeReply(NBridgeReply* reply) {
  if (!reply) return;
  reply->~NBridgeReply();
  MemFree(reply);
}

// Empties the slot as it hands the pointer over, so a kept reply is answered or freed only once.
NBridgeReply* TakeKeptReply() {
  NBridgeReply* reply = g_longTask.reply;
  g_longTask.reply = nullptr;
  return reply;
}

}  // namespace

void SetLongTaskRunner(LongTaskRunner runner) { g_runner = runner; }

void LongTaskReset() {
  EnsureProgressMutex();
  // The reply must be taken out before the memset, which would otherwise lose the pointer.
  FreeReply(TakeKeptReply());
  memset(const_cast<LongTaskState*>(&g_longTask), 0, sizeof g_longTask);
  StringRelease(&g_result);
  g_app.lastProgressMs = 0;
}

bool StartTask(i32 kind, NBridgeReply* reply, const char* args, i64 number) {
  EnsureProgressMutex();
  NBridgeReply local;
  // Without a reply, the default-built local is copied and kept instead, so a null slot after
  // NewReplyCopy means only that memory ran out.
  if (reply) local = *reply;
  bool accepted = false;
  if (!g_longTask.startRequested && !g_longTask.running) {
    AtomicExchange(&g_longTask.cancel, 0);
    AtomicExchange(&g_longTask.done, 0);
    g_longTask.kind = kind;
    g_longTask.workerThreadId = 0;
    g_longTask.args[0] = '\0';
    if (args) {
      // Longer arguments are cut at 16383 bytes, not refused, which leaves room for the NUL.
      size_t n = strnlen(args, kLongTaskArgsSize - 1);
      memcpy(g_longTask.args, args, n);
      g_longTask.args[n] = '\0';
    }
    g_longTask.number = number;
    MutexLock(&g_progressMutex);
    memset(&g_longTask.progress, 0, sizeof g_longTask.progress);
    g_longTask.progress.state = kScanRunning;
    MutexUnlock(&g_progressMutex);
    FreeReply(TakeKeptReply());
    g_longTask.reply = NewReplyCopy(&local);
    if (g_longTask.reply) {
      // Set last, so a failed copy leaves the slot idle and the next StartTask can use it.
      g_longTask.startRequested = 1;
      accepted = true;
    }
  }
  local.Release();
  if (reply) reply->Release();
  return accepted;
}

// Only raises the flag; the runner has to look at it. LongTaskPump does not clear it, so a cancel
// between StartTask and the worker's start still reaches the runner.
i32 CancelTask() { return AtomicExchange(&g_longTask.cancel, 1); }

i64 WorkerThreadMain(void*) {
  bool com = AppComEnter();
  NString result = g_runner ? g_runner(&g_longTask) : StringNull();
  StringRelease(&g_result);
  // Ownership of the text moves to g_result, so result is not released here.
  g_result = result;
  AppComLeave(com);
  // Must follow the store to g_result: once the UI thread reads 1, it joins the worker and reads
  // the text.
  AtomicExchange(&g_longTask.done, 1);
  return 0;
}

NString ProgressEventJson(const ScanProgress* progress) {
  ScanProgress copy = *progress;
  // Guarantees an end for EscapeJsonText even if the record's text fills its array; the copy keeps
  // the caller's record unchanged.
  copy.current[sizeof copy.current - 1] = '\0';
  NString out = StringFromCStr("{\"phase\":");
  NString part = IntToText(copy.state);
  StringAppend(&out, &part);
  StringRelease(&part);
  StringAppendCStr(&out, ",\"percent\":");
  part = IntToText(copy.percent);
  StringAppend(&out, &part);
  StringRelease(&part);
  StringAppendCStr(&out, ",\"files\":");
  part = U64ToText(u64(copy.files));
  StringAppend(&out, &part);
  StringRelease(&part);
  StringAppendCStr(&out, ",\"bytes\":");
  part = U64ToText(u64(copy.bytes));
  StringAppend(&out, &part);
  StringRelease(&part);
  StringAppendCStr(&out, ",\"current\":\"");
  part = EscapeJsonText(copy.current);
  StringAppend(&out, &part);
  StringRelease(&part);
  StringAppendCStr(&out, "\"}");
  return out;
}

void SetProgressCurrent(ScanProgress* progress, const char* text) {
  CopyUtf8Bounded(progress->current, i32(sizeof progress->current), text ? text : "");
}

void LongTaskPump(i64 nowMs) {
  LongTaskState& t = g_longTask;
  if (t.startRequested && !t.running) {
    t.running = 1;
    t.startRequested = 0;
    t.workerThreadId = 0;
    AtomicExchange(&t.done, 0);
    StringRelease(&g_result);
    u32 id = 0;
    // An id of 0 counts as failure too, because 0 stands for "no worker" in the slot. The request
    // is then answered with ETHREAD and the slot is idle again.
    if (!ThreadStart(WorkerThreadMain, nullptr, &id) || id == 0) {
      t.running = 0;
      if (NBridgeReply* reply = TakeKeptReply()) {
        reply->Error("ETHREAD", AppTranslate(kWorkerNotStarted));
        FreeReply(reply);
      }
      return;
    }
    t.workerThreadId = id;
    return;
  }
  if (!t.running) return;
  if (AtomicLoad(&t.done)) {
    if (t.workerThreadId) {
      // The join comes before running is cleared, so the old thread has ended before StartTask can
      // accept another job.
      ThreadJoin(t.workerThreadId, 0xFFFFFFFF);
      ThreadDetach(t.workerThreadId);
      t.workerThreadId = 0;
    }
    t.running = 0;
    if (NBridgeReply* reply = TakeKeptReply()) {
      reply->Result(StringData(&g_result));
      FreeReply(reply);
    }
    return;
  }
  // After a send at 1000 ms, a turn at 1199 is skipped and one at 1200 sends.
  if (!g_app.shell || !g_app.webReady || nowMs - g_app.lastProgressMs < kProgressIntervalMs) return;
  g_app.lastProgressMs = nowMs;
  ScanProgress copy;
  // Only the copy is made under the lock; building the JSON and sending it happen outside, so the
  // worker is not held up by them.
  MutexLock(&g_progressMutex);
  copy = t.progress;
  MutexUnlock(&g_progressMutex);
  NString data = ProgressEventJson(&copy);
  g_app.shell->EmitEvent("scan.progress", StringData(&data));
  StringRelease(&data);
}

bool LongTaskShutdown(u32 timeoutMs) {
  AtomicExchange(&g_longTask.cancel, 1);
  bool ended = true;
  if (g_longTask.workerThreadId) {
    ended = ThreadJoin(g_longTask.workerThreadId, timeoutMs);
    // The thread is let go even after a timeout, and its id is cleared so that nothing waits for
    // it again.
    ThreadDetach(g_longTask.workerThreadId);
    g_longTask.workerThreadId = 0;
  }
  g_longTask.running = 0;
  g_longTask.startRequested = 0;
  if (NBridgeReply* reply = TakeKeptReply()) FreeReply(reply);  // unanswered: "EDROPPED"
  return ended;
}
