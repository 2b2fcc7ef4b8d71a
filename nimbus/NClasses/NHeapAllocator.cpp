#include "NHeapAllocator.h"

#include "NOs.h"

static NHeapAllocator* Self(NAllocator* a) { return reinterpret_cast<NHeapAllocator*>(a); }

static void* HeapAllocate(NAllocator* a, u64 n) {
  void* heap = Self(a)->heap;
  if (!heap || n > kAllocatorMaxRequest) return nullptr;
  return OsHeapAlloc(heap, n, false);
}

static void* HeapReallocate(NAllocator* a, void* p, u64 n) {
  void* heap = Self(a)->heap;
  if (!heap) return nullptr;
  if (p && n == 0) {
    OsHeapFree(heap, p);
    return nullptr;
  }
  if (!p) return HeapAllocate(a, n);
  if (n > kAllocatorMaxRequest) return nullptr;
  return OsHeapRealloc(heap, p, n);
}

static void* HeapAllocateZeroed(NAllocator* a, i32 count, u64 size) {
  u64 total;
  void* heap = Self(a)->heap;
  if (!heap || !AllocatorZeroedSize(count, size, &total)) return nullptr;
  return OsHeapAlloc(heap, total, true);
}

static void HeapFree(NAllocator* a, void* p) {
  void* heap = Self(a)->heap;
  if (heap && p) OsHeapFree(heap, p);
}

static NAllocator* HeapDestroy(NAllocator* a, u32 flags) {
  a->ops = &kHeapAllocatorOps;
  HeapAllocatorDestroy(Self(a));
  return AllocatorBaseDestroy(a, flags);
}

const NAllocatorOps kHeapAllocatorOps = {HeapDestroy, HeapAllocate, HeapReallocate, HeapAllocateZeroed,
                                         HeapFree,    AllocatorAlignedAllocate,    AllocatorAlignedFree};

void HeapAllocatorInit(NHeapAllocator* self) {
  self->base.ops = &kHeapAllocatorOps;
  self->heap = nullptr;
}

bool HeapAllocatorCreate(NHeapAllocator* self, u32 flags, u64 initialSize, u64 maximumSize) {
  HeapAllocatorDestroy(self);
  self->heap = OsHeapCreate(flags, initialSize, maximumSize);
  return self->heap != nullptr;
}

bool HeapAllocatorDestroy(NHeapAllocator* self) {
  if (!self->heap) return true;
  bool ok = OsHeapDestroy(self->heap);
  self->heap = nullptr;
  return ok;
}
