/*
 * Keeps a fixed, locked stack of callbacks that AtExit pushes and ExitListRun pops until it is
 * empty. An atomic flag lets one run proceed and closes registration.
 */
#include "NExitList.h"

#include <stdlib.h>

// A fixed table: registration must work before the allocators exist (the runtime registers its own
// teardown while it starts).
static const i32 kExitCapacity = 256;
static NExitCallback g_callbacks[kExitCapacity];
static i32 g_count;
static volatile i32 g_lock;
static volatile i32 g_begun;
static bool g_hookedCrt;

static void CrtExitHook() { ExitListRun(); }

i32 AtExit(NExitCallback callback) {
  if (!callback) return kExitRefused;
  SpinLock(&g_lock);
  i32 status = kExitOk;
  if (AtomicLoad(&g_begun)) {
    status = kExitRefused;
  } else if (g_count == kExitCapacity) {
    status = kExitFull;
  } else {
    g_callbacks[g_count++] = callback;
  }
  bool hook = status == kExitOk && !g_hookedCrt;
  if (hook) g_hookedCrt = true;
  SpinUnlock(&g_lock);
  // The flag set under the lock lets one thread get here, and atexit itself is called with the
  // lock released.
  if (hook) atexit(CrtExitHook);
  return status;
}

void ExitListRun() {
  if (AtomicExchange(&g_begun, 1) != 0) return;
  for (;;) {
    SpinLock(&g_lock);
    NExitCallback cb = g_count > 0 ? g_callbacks[--g_count] : nullptr;
    SpinUnlock(&g_lock);
    if (!cb) return;
    // Runs unlocked, so a callback that calls AtExit is refused instead of spinning on g_lock.
    cb();
  }
}

bool ExitListBegun() { return AtomicLoad(&g_begun) != 0; }
