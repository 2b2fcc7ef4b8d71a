// A one-shot event for tests: one thread opens it, others wait until it is open. Tests order their
// threads with it instead of sleeping.
#pragma once
#include "NClasses/NCondition.h"

struct Gate {
  NMutex mutex;
  NCondition cond;
  volatile i32 open = 0;
  Gate() {
    MutexInit(&mutex);
    ConditionInit(&cond, &mutex);
  }
  ~Gate() {
    ConditionDestroy(&cond);
    MutexDestroy(&mutex);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() {
    NMutexScope lock(&mutex);
    open = 1;
    ConditionBroadcast(&cond);
  }
  void WaitOpen() {
    NMutexScope lock(&mutex);
    while (!open) ConditionWait(&cond, kWaitForever);
  }
  bool IsOpen() {
    NMutexScope lock(&mutex);
    return open != 0;
  }
};
