/*
 * Puts a 16-byte header before each block and passes the request to the operations table of the
 * arena chosen by the calling thread. Finish writes the arena index into the header; OwnerOf reads
 * it back, so MemRealloc and MemFree find the right allocator from the pointer alone. The
 * allocating calls start the runtime on demand through EnsureRuntime, while MemFree never does.
 */
#include "NMemory.h"

#include "NRuntime.h"
#include "NThreadLocal.h"

// Every front-end block starts with this header; the caller sees the bytes after it. Sixteen bytes keep
// the 16-byte alignment of the system heaps and the pool's blocks.
struct NMemHeader {
  u32 magic;
  u32 arena;
  u64 reserved;
};
static_assert(sizeof(NMemHeader) == 16, "memory header keeps 16-byte alignment");
static const u32 kMemMagic = 0x4D454D4E;

static NMemHeader* HeaderOf(const void* p) {
  return reinterpret_cast<NMemHeader*>(const_cast<u8*>(static_cast<const u8*>(p)) - sizeof(NMemHeader));
}

static void* Finish(void* raw, u32 arena) {
  if (!raw) return nullptr;
  NMemHeader* h = static_cast<NMemHeader*>(raw);
  h->magic = kMemMagic;
  h->arena = arena;
  h->reserved = 0;
  return h + 1;
}

static void EnsureRuntime() {
  // A thread whose startupGuard is set goes on without calling RuntimeInit, so allocations made
  // under the guard do not re-enter startup.
  if (RuntimeState() != 2 && !ThreadLocal()->startupGuard) RuntimeInit();
}

// The arena that owns a live block, or null when the runtime is down or the block is not ours.
static NAllocator* OwnerOf(const void* p, u32* arena) {
  if (RuntimeState() == 0) return nullptr;
  NMemHeader* h = HeaderOf(p);
  if (h->magic != kMemMagic || h->arena >= kArenaCount) return nullptr;
  *arena = h->arena;
  return RuntimeArenas()[h->arena];
}

void* MemArenaAllocate(u32 arena, u64 n) {
  NAllocator* a = RuntimeArenas()[arena];
  if (!a) return nullptr;
  return Finish(a->ops->Allocate(a, n + sizeof(NMemHeader)), arena);
}

void* MemAlloc(u64 n) {
  if (n == 0) n = 1;
  if (n > kAllocatorMaxRequest) return nullptr;
  EnsureRuntime();
  return MemArenaAllocate(ThreadLocal()->arena, n);
}

void* MemCalloc(i32 count, u64 size) {
  u64 total;
  if (!AllocatorZeroedSize(count, size, &total)) return nullptr;
  EnsureRuntime();
  u32 arena = ThreadLocal()->arena;
  NAllocator* a = RuntimeArenas()[arena];
  if (!a) return nullptr;
  // Count and size are folded into one element so that the header is added once: a total of 80
  // bytes becomes a single request of 96.
  return Finish(a->ops->AllocateZeroed(a, 1, total + sizeof(NMemHeader)), arena);
}

void* MemRealloc(void* p, u64 n) {
  if (!p) return MemAlloc(n);
  if (n == 0) {
    MemFree(p);
    return nullptr;
  }
  // An oversized request returns null and leaves the old block valid.
  if (n > kAllocatorMaxRequest) return nullptr;
  EnsureRuntime();
  u32 arena;
  NAllocator* a = OwnerOf(p, &arena);
  if (!a) return nullptr;
  // The allocator sees the raw block, header included. The header moves with the contents, so
  // magic and arena need no rewriting.
  void* raw = a->ops->Reallocate(a, HeaderOf(p), n + sizeof(NMemHeader));
  return raw ? static_cast<NMemHeader*>(raw) + 1 : nullptr;
}

void MemFree(void* p) {
  if (!p) return;
  u32 arena;
  NAllocator* a = OwnerOf(p, &arena);
  if (!a) return;
  // Cleared before Free, because the header belongs to the allocator afterwards.
  HeaderOf(p)->magic = 0;
  a->ops->Free(a, HeaderOf(p));
}

void FreeIfNotNull(void* p) { MemFree(p); }
void* MemAllocNonZero(u64 n) { return MemAlloc(n ? n : 1); }
void MemFreeSafe(void* p) { MemFree(p); }

void SetThreadArena(u32 index) {
  if (index < kArenaCount) ThreadLocal()->arena = index;
}

u32 ThreadArena() { return ThreadLocal()->arena; }

NAllocator* ArenaAllocator(u32 index) { return index < kArenaCount ? RuntimeArenas()[index] : nullptr; }

u32 MemArenaOf(const void* p) { return HeaderOf(p)->arena; }
