// An allocator over one private system heap.
#pragma once
#include "NAllocator.h"

struct NHeapAllocator {
  NAllocator base;
  void* heap;  // null when none
};

extern const NAllocatorOps kHeapAllocatorOps;

void HeapAllocatorInit(NHeapAllocator* self);  // no heap yet
// Destroys a heap already held and creates a new one; true when the heap was created.
bool HeapAllocatorCreate(NHeapAllocator* self, u32 flags, u64 initialSize, u64 maximumSize);
// True when there was no heap or it was destroyed.
bool HeapAllocatorDestroy(NHeapAllocator* self);
