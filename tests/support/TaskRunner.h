// Runs test code inside a coroutine: a loop and a scheduler on the caller's stack, one task with the
// given body (a 256 KiB stack, as network jobs use), the loop run until the body returns.
#pragma once
#include <functional>
#include <initializer_list>
#include <vector>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"

struct TaskJob {
  NLoop loop;
  NScheduler scheduler;
  TaskJob() {
    ready = LoopInit(&loop) != nullptr;
    SchedulerInit(&scheduler, &loop);
  }
  bool ready;  // false when the loop could not be made
  ~TaskJob() {
    SchedulerDestroy(&scheduler);
    LoopDestroy(&loop);
  }
  TaskJob(const TaskJob&) = delete;
  TaskJob& operator=(const TaskJob&) = delete;

  // Spawns one task per body; the loop stops when all of them have returned.
  bool Run(std::initializer_list<std::function<void()>> bodies) {
    struct Entry {
      TaskJob* job;
      std::function<void()> body;
    };
    std::vector<Entry> entries;
    for (const auto& b : bodies) entries.push_back({this, b});
    if (!ready) return false;
    remaining_ = static_cast<int>(entries.size());
    for (Entry& e : entries) {
      bool ok = Spawn(&scheduler,
                      [](void* p) {
                        Entry* e = static_cast<Entry*>(p);
                        e->body();
                        if (--e->job->remaining_ == 0) LoopStop(&e->job->loop);
                      },
                      &e, 0x40000);
      if (!ok) return false;
    }
    LoopRun(&loop);
    return true;
  }

 private:
  int remaining_ = 0;
};

inline bool RunInTask(const std::function<void()>& body) {
  TaskJob job;
  return job.Run({body});
}
