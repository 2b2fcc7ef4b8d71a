/*
 * Runs each task body on a fiber of its own and switches between it and the fiber that resumes it.
 * TaskResume publishes the task as the thread's current one, creates the fibers on the first run
 * and switches in; TaskYield or the end of the body switches back into TaskResume. The completion
 * callback therefore runs on the resumer's fiber, not on the stack of the task that ended.
 */
#include "NTask.h"

#include <string.h>

#include "NCancelToken.h"
#include "NClasses/NThreadLocal.h"
#include "NFiber.h"

namespace {

const u32 kDefaultStack = 0x10000;

void TaskFiberEntry(void* argument) {
  NTask* task = static_cast<NTask*>(argument);
  task->body(task->argument);
  task->finished = 1;
  // A finished task is never resumed again, so this switch does not come back.
  for (;;) {
    NTask* current = CurrentTask();
    FiberSwitch(current->taskFiber, current->schedulerFiber);
  }
}

}  // namespace

NTask* TaskInit(NTask* task, NTaskBody body, void* argument, u32 stackSize) {
  memset(task, 0, sizeof(*task));
  task->body = body;
  task->argument = argument;
  task->stackSize = stackSize ? stackSize : kDefaultStack;
  return task;
}

void TaskDestroy(NTask* task) {
  if (task->cancelToken && task->cancelRelease) {
    // Both fields are cleared before the call, so a second TaskDestroy does not release the token
    // again.
    NCancelToken* token = task->cancelToken;
    NCancelRelease release = task->cancelRelease;
    task->cancelToken = nullptr;
    task->cancelRelease = nullptr;
    release(token);
  }
  FiberDestroy(task->taskFiber);
  FiberDestroy(task->schedulerFiber);
  task->taskFiber = task->schedulerFiber = nullptr;
}

NTask* CurrentTask() { return static_cast<NTask*>(ThreadLocal()->currentTask); }

void TaskResume(NTask* task) {
  if (!task || task->finished) return;
  NThreadLocal* tl = ThreadLocal();
  void* previous = tl->currentTask;
  tl->currentTask = task;
  if (!task->started) {
    task->schedulerFiber = FiberFromThread();
    if (task->schedulerFiber) task->taskFiber = FiberCreate(TaskFiberEntry, task, task->stackSize);
    task->started = 1;
    if (!task->schedulerFiber || !task->taskFiber) {
      // Without fibers the task counts as finished although its body never ran, so the completion
      // below still fires and the owner can drop its record.
      task->failed = 1;
      task->finished = 1;
    }
  }
  if (!task->finished) FiberSwitch(task->schedulerFiber, task->taskFiber);
  ThreadLocal()->currentTask = previous;
  if (task->finished && task->completion) {
    NTaskCompletion completion = task->completion;
    // Cleared first so that the completion runs only once. The callback may hand the task over for
    // destruction, so nothing here touches it afterwards.
    task->completion = nullptr;
    completion(task, task->completionUser);
  }
}

void TaskYield() {
  NTask* task = CurrentTask();
  if (task && task->taskFiber && task->schedulerFiber) FiberSwitch(task->taskFiber, task->schedulerFiber);
}

bool TaskIsCancelled(const NTask* task) {
  if (!task || task->shield > 0) return false;
  if (task->failed) return true;
  return task->cancelCheck && task->cancelCheck(task->cancelToken);
}

void TaskAttachCancelToken(NTask* task, NCancelToken* token) {
  task->cancelToken = token;
  task->cancelCheck = CancelTokenIsCancelled;
  task->cancelRelease = nullptr;
}
