// The allocator interface: an object whose first member points at a table of seven operations.
// Derived allocators embed NAllocator as their first member.
#pragma once
#include "NTypes.h"

struct NAllocator;

struct NAllocatorOps {
  NAllocator* (*Destroy)(NAllocator* self, u32 flags);  // flag bit 0: also free the object (MemFree)
  void* (*Allocate)(NAllocator* self, u64 size);
  void* (*Reallocate)(NAllocator* self, void* block, u64 size);
  void* (*AllocateZeroed)(NAllocator* self, i32 count, u64 size);
  void (*Free)(NAllocator* self, void* block);
  void* (*AlignedAllocate)(NAllocator* self, u64 size, u64 alignment);
  void (*AlignedFree)(NAllocator* self, void* block);
};

struct NAllocator {
  const NAllocatorOps* ops;
};

// No single request may exceed 2^48 bytes.
constexpr u64 kAllocatorMaxRequest = 0x1000000000000ull;

// The base table: Destroy, AlignedAllocate and AlignedFree only; slots 1 to 4 end the process with
// exit code 0xC0000025.
extern const NAllocatorOps kAllocatorBaseOps;

void AllocatorBaseReset(NAllocator* self);
NAllocator* AllocatorBaseDestroy(NAllocator* self, u32 flags);
void* AllocatorAlignedAllocate(NAllocator* self, u64 size, u64 alignment);
void AllocatorAlignedFree(NAllocator* self, void* block);
// count x size zero-filled bytes through the object's own Allocate (shared by the pool allocators).
void* AllocatorAllocateZeroedByAllocate(NAllocator* self, i32 count, u64 size);
// count x size without overflow and within the request limit; false otherwise.
bool AllocatorZeroedSize(i32 count, u64 size, u64* total);
