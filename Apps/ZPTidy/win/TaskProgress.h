// How a long-running backend reports progress without knowing the task runner: a small table of
// operations the runner fills in (each may be null, and so may the record).
#pragma once
#include "NClasses/NTypes.h"

struct NTaskProgress {
  void* user;
  void (*begin)(void* user);                          // state 1 (running), percent, bytes and files 0
  void (*setState)(void* user, i32 state, i32 percent);  // 1 running, 2 done, 3 cancelled
  void (*setCurrent)(void* user, const char* text);  // at most 259 bytes, never cut inside a character
  void (*add)(void* user, u64 bytes, u64 files);
};

void ProgressBegin(NTaskProgress* p);
void ProgressSetState(NTaskProgress* p, i32 state, i32 percent);
void ProgressSetCurrent(NTaskProgress* p, const char* text);  // cuts the text to 259 bytes first
void ProgressAdd(NTaskProgress* p, u64 bytes, u64 files);

// The cancel flag of a task, set by another thread with an atomic exchange; null reads as not set.
inline bool TaskCancelled(const volatile i32* cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0; }
