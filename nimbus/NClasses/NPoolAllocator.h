// Eight power-of-two size classes (16 to 2048 bytes) of 1024 blocks each, in front of a parent
// allocator that takes larger requests and the overflow of a full class.
#pragma once
#include "NBlockPool.h"

constexpr i32 kPoolClassCount = 8;
constexpr u32 kPoolBlocksPerClass = 1024;

struct NPoolAllocator {
  NAllocator base;
  NAllocator* parent;
  NBlockPool pools[kPoolClassCount];
  volatile i32 locks[kPoolClassCount];
  // Set (release) under the class lock once the class's region exists; read (acquire) without the lock
  // by Free and Reallocate, which then read the region fields written before it.
  volatile i32 created[kPoolClassCount];
  volatile i32 inUse[kPoolClassCount];
};

extern const NAllocatorOps kPoolAllocatorOps;

void PoolAllocatorInit(NPoolAllocator* self);  // no parent yet
// Releases every created class and stores the parent; true when the parent is not null.
bool PoolAllocatorSetParent(NPoolAllocator* self, NAllocator* parent);
void PoolAllocatorRelease(NPoolAllocator* self);
// The class of a request of m bytes (m <= 2048), 0 for up to 16 bytes.
i32 PoolClassOf(u64 m);
