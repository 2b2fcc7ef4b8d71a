// Child process for the network tests whose effect shows only in a process's own output or exit:
//   abandon        destroys a scheduler while a task still sleeps (the warning goes to the console)
#include <string.h>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"

namespace {

void SleepLong(void*) { SleepFor(60000); }

int Abandon() {
  NLoop loop;
  NScheduler scheduler;
  LoopInit(&loop);
  SchedulerInit(&scheduler, &loop);
  if (!Spawn(&scheduler, SleepLong, nullptr, 0)) return 2;
  LoopRunOnce(&loop);  // starts the task, which goes to sleep
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  int result = 1;
  if (argc > 1 && strcmp(argv[1], "abandon") == 0) result = Abandon();
  ExitListRun();
  return result;
}
