// Starts and stops the runtime the way the process entry does, in the mode named by the argument.
#include <string.h>

#include "NClasses/NExitList.h"
#include "NClasses/NMemory.h"
#include "NClasses/NOs.h"
#include "NClasses/NRuntime.h"

static void AllocateAfterShutdown() {
  // Runs after the runtime's own teardown (registered later, so it runs earlier).
  void* p = MemAlloc(64);
  if (!p) OsExitProcess(20);
  MemFree(p);
}

static volatile i32 g_failures;

static u32 RaceThread(void*) {
  for (int i = 0; i < 1000; ++i) {
    void* p = MemAlloc(32 + i);
    if (!p) __atomic_add_fetch(&g_failures, 1, __ATOMIC_ACQ_REL);
    MemFree(p);
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "clean";
  if (strcmp(mode, "late-alloc") == 0) AtExit(AllocateAfterShutdown);
  if (strcmp(mode, "race") == 0) {
    // Two threads allocate before anything has started the runtime.
    void* handles[2];
    u32 ids[2];
    for (int i = 0; i < 2; ++i) OsThreadCreate(RaceThread, nullptr, 0, 0, false, &handles[i], &ids[i]);
    for (int i = 0; i < 2; ++i) {
      OsThreadWait(handles[i], 0xFFFFFFFFu);
      OsThreadCloseHandle(handles[i]);
    }
    if (g_failures != 0 || RuntimeState() != 2) return 30;
  }
  if (!RuntimeInitMainThread() && strcmp(mode, "race") != 0) return 10;
  void* p = MemAlloc(100);
  if (!p) return 11;
  MemFree(p);
  ExitListRun();
  return 0;
}
