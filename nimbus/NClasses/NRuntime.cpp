#include "NRuntime.h"

#include "NExitList.h"
#include "NHeapAllocator.h"
#include "NLog.h"
#include "NMemory.h"
#include "NOs.h"
#include "NPoolAllocator.h"
#include "NThread.h"
#include "NThreadLocal.h"

#if defined(__SANITIZE_ADDRESS__)
#define NIMBUS_MALLOC_ARENAS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBUS_MALLOC_ARENAS 1
#endif
#endif

static volatile i32 g_state;    // 0 down, 1 starting, 2 ready
static volatile i32 g_onceDone; // the exit-list registration has been made
static NHeapAllocator g_arena0;
static NAllocator* g_arenas[kArenaCount];

NAllocator** RuntimeArenas() { return g_arenas; }
i32 RuntimeState() { return AtomicLoad(&g_state); }

static NAllocator* CreateHeapArena(u64 initialSize) {
  NHeapAllocator* heap = static_cast<NHeapAllocator*>(MemArenaAllocate(0, sizeof(NHeapAllocator)));
  if (!heap) return nullptr;
  HeapAllocatorInit(heap);
  HeapAllocatorCreate(heap, 0, initialSize, 0);
  return &heap->base;
}

static NAllocator* CreatePoolArena() {
#ifdef NIMBUS_MALLOC_ARENAS
  // Under the address sanitizer every block must be a block of its own in the C heap, so the pool arena
  // is a plain heap there; the pool itself is tested directly.
  return CreateHeapArena(0);
#else
  NPoolAllocator* pool = static_cast<NPoolAllocator*>(MemArenaAllocate(0, sizeof(NPoolAllocator)));
  if (!pool) return nullptr;
  PoolAllocatorInit(pool);
  PoolAllocatorSetParent(pool, g_arenas[0]);
  return &pool->base;
#endif
}

static void CreateArenas() {
  HeapAllocatorInit(&g_arena0);
  HeapAllocatorCreate(&g_arena0, 0, 0, 0);
  g_arenas[0] = &g_arena0.base;
  g_arenas[1] = CreateHeapArena(4096);
  g_arenas[2] = CreatePoolArena();
}

void RuntimeInit() {
  NThreadLocal* tl = ThreadLocal();
  if (AtomicLoad(&g_state) == 2 || tl->startupGuard) return;
  for (;;) {
    if (AtomicCompareExchange(&g_state, 0, 1)) break;
    if (AtomicLoad(&g_state) == 2) return;
    CpuPause();
  }
  tl->startupGuard = 1;
  if (!AtomicLoad(&g_onceDone)) {
    // Once the exit list is running, a late allocation (from a callback that runs after our teardown)
    // restarts the runtime without a teardown of its own: the process is ending anyway, and refusing
    // here must not turn a clean exit into a failure.
    if (AtExit(RuntimeShutdown) != kExitOk && !ExitListBegun()) OsExitProcess(1);
    AtomicStore(&g_onceDone, 1);
  }
  ThreadRegistryInit();
  LogInit();
  if (!(g_arenas[0] && g_arenas[2])) CreateArenas();
  tl->startupGuard = 0;
  AtomicStore(&g_state, 2);
}

bool RuntimeInitMainThread() {
  RuntimeInit();
  return ThreadAdoptCurrent();
}

void RuntimeShutdown() {
  if (AtomicLoad(&g_state) == 2) {
    ThreadCloseAll();
    for (u32 i = 2; i >= 1; --i) {
      if (g_arenas[i]) g_arenas[i]->ops->Destroy(g_arenas[i], 1);
      g_arenas[i] = nullptr;
    }
    HeapAllocatorDestroy(&g_arena0);
    g_arenas[0] = nullptr;
    AtomicStore(&g_state, 0);
  }
  LogShutdown();
  ThreadRegistryTeardown();
  AtomicStore(&g_onceDone, 0);
}
