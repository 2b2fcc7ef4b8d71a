// NFiber: a thin layer over Win32 fibers. A task runs on a fiber of its own; the loop thread, converted
// to a fiber once, is the fiber tasks yield back to.
#pragma once
#include "NClasses/NTypes.h"

typedef void (*NFiberEntry)(void* argument);

struct NFiber {
  void* handle;
  u8 isThread;          // stands for a thread converted to a fiber
  NFiber* switchedFrom;  // the fiber that last switched into this one
  NFiberEntry entry;
  void* argument;
};

// Reserve max(stackSize, 32 KiB), 16 KiB committed at start; null on failure.
NFiber* FiberCreate(NFiberEntry entry, void* argument, u32 stackSize);
// The calling thread as a fiber (converting it on first use; it stays a fiber); null on failure.
NFiber* FiberFromThread();
void FiberSwitch(NFiber* from, NFiber* to);
// Nothing for the thread's current fiber; a converted thread's record is freed without deleting it.
void FiberDestroy(NFiber* fiber);
