// Child process for the network tests whose effect shows only in a process's own output or exit:
//   abandon        destroys a scheduler while a task still sleeps (the warning goes to the console)
//   resolver-exit  leaves the resolver thread inside a lookup that never ends, then exits
// probe-option: link:nimbus_testsupport
#include <string.h>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NCondition.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"
#include "TestResets.h"

namespace {

void SleepLong(void*) { SleepFor(60000); }

int Abandon() {
  NLoop loop;
  NScheduler scheduler;
  if (!LoopInit(&loop)) return 3;
  SchedulerInit(&scheduler, &loop);
  if (!Spawn(&scheduler, SleepLong, nullptr, 0)) return 2;
  LoopRunOnce(&loop);  // starts the task, which goes to sleep
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return 0;
}

// Never answers: the process can exit only if the exit hook gives up on it.
i32 StuckLookup(const char*, NSockAddr*, i32) {
  for (;;) ThreadSleepMs(60000);
  return 0;
}

struct ResolveJob {
  NLoop* loop;
  i32 found;
};

void ResolveStuck(void* p) {
  ResolveJob* job = static_cast<ResolveJob*>(p);
  NDnsClient client;
  DnsClientInit(&client, job->loop);
  NSockAddr out[4];
  job->found = ResolveHost(&client, "stuck.test", out, 4, 0, 50);
  LoopStop(job->loop);
}

int ResolverExit() {
  DnsSetLookupForTests(StuckLookup);
  NLoop loop;
  NScheduler scheduler;
  if (!LoopInit(&loop)) return 3;
  SchedulerInit(&scheduler, &loop);
  ResolveJob job{&loop, -1};
  if (!Spawn(&scheduler, ResolveStuck, &job, 0x40000)) return 2;
  LoopRun(&loop);
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return job.found == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  int result = 1;
  if (argc > 1 && strcmp(argv[1], "abandon") == 0) result = Abandon();
  if (argc > 1 && strcmp(argv[1], "resolver-exit") == 0) result = ResolverExit();
  ExitListRun();
  return result;
}
