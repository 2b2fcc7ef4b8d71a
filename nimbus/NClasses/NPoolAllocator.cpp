/*
 * Serves small requests from one block pool per size class and hands the rest to the parent. A
 * pool is reserved on the first request for its class; freeing and reallocating find a block's
 * owner by asking the created pools whether the address is theirs, and otherwise turn to the
 * parent. A spin lock per class guards its pool. A parent must be set before the first allocation,
 * and setting another releases the pools, so no pool block may be in use across that call.
 */
#include "NPoolAllocator.h"

#include <string.h>

// The cast relies on base being the first member of NPoolAllocator.
static NPoolAllocator* Self(NAllocator* a) { return reinterpret_cast<NPoolAllocator*>(a); }

i32 PoolClassOf(u64 m) {
  if (m <= 16) return 0;
  // Using m - 1 keeps an exact power of two in its own class: 32 gives 1 (32-byte blocks), 33
  // gives 2 (64-byte blocks), 2048 gives 7.
  return (63 - __builtin_clzll(m - 1)) - 3;
}

static void* PoolAllocate(NAllocator* a, u64 n) {
  NPoolAllocator* self = Self(a);
  if (!self->parent || n > kAllocatorMaxRequest) return nullptr;
  u64 m = n < 16 ? 16 : n;
  if (m > 2048) return self->parent->ops->Allocate(self->parent, m);
  i32 c = PoolClassOf(m);
  SpinLock(&self->locks[c]);
  if (!AtomicLoad(&self->created[c])) {
    // A class whose reserve failed stays marked created and is not retried.
    BlockPoolReserve(&self->pools[c], self->parent, kPoolBlocksPerClass, 16u << c);
    AtomicStore(&self->created[c], 1);
  }
  void* p = BlockPoolTake(&self->pools[c], m);
  if (p) AtomicIncrement(&self->inUse[c]);
  SpinUnlock(&self->locks[c]);
  // A null p means that the class is full or was never reserved; the parent is asked after the
  // lock is released.
  return p ? p : self->parent->ops->Allocate(self->parent, m);
}

static void PoolFree(NAllocator* a, void* p) {
  NPoolAllocator* self = Self(a);
  if (!p || !self->parent) return;
  for (i32 c = 0; c < kPoolClassCount; ++c) {
    if (!AtomicLoad(&self->created[c]) || !BlockPoolOwns(&self->pools[c], p)) continue;
    SpinLock(&self->locks[c]);
    // Asked again under the lock, because PoolAllocatorRelease may have destroyed the pool since
    // the unlocked look.
    if (BlockPoolOwns(&self->pools[c], p)) {
      // Read before the free, so that inUse drops only for a block that was in use.
      bool used = BlockPoolIsValidUsed(&self->pools[c], p);
      BlockPoolFree(&self->pools[c].base, p);
      if (used) AtomicDecrement(&self->inUse[c]);
      SpinUnlock(&self->locks[c]);
      return;
    }
    SpinUnlock(&self->locks[c]);
  }
  self->parent->ops->Free(self->parent, p);
}

static void* PoolReallocate(NAllocator* a, void* p, u64 n) {
  NPoolAllocator* self = Self(a);
  if (!p) return PoolAllocate(a, n);
  if (n == 0) {
    PoolFree(a, p);
    return nullptr;
  }
  if (!self->parent || n > kAllocatorMaxRequest) return nullptr;
  i32 c = 0;
  while (c < kPoolClassCount && !(AtomicLoad(&self->created[c]) && BlockPoolOwns(&self->pools[c], p))) ++c;
  if (c == kPoolClassCount) return self->parent->ops->Reallocate(self->parent, p, n);
  SpinLock(&self->locks[c]);
  if (!BlockPoolIsValidUsed(&self->pools[c], p)) {
    SpinUnlock(&self->locks[c]);
    return nullptr;
  }
  u32 blockSize = self->pools[c].blockSize;
  SpinUnlock(&self->locks[c]);
  // The whole block is usable: 100 bytes live in a 128-byte block, so growing to 128 stays in
  // place and 129 moves.
  if (n <= blockSize) return p;
  void* q = PoolAllocate(a, n);
  if (!q) return nullptr;
  // Copies the whole old block, as the requested size is not recorded; it fits because n is larger
  // than blockSize. Had the allocation failed, p would still be valid.
  memcpy(q, p, blockSize);
  PoolFree(a, p);
  return q;
}

void PoolAllocatorRelease(NPoolAllocator* self) {
  for (i32 c = 0; c < kPoolClassCount; ++c) {
    SpinLock(&self->locks[c]);
    if (self->created[c]) BlockPoolDestroy(&self->pools[c]);
    // With the flag cleared, the next request reserves the class again, from the parent set by
    // then.
    AtomicStore(&self->created[c], 0);
    self->inUse[c] = 0;
    SpinUnlock(&self->locks[c]);
  }
}

static NAllocator* PoolDestroy(NAllocator* a, u32 flags) {
  NPoolAllocator* self = Self(a);
  a->ops = &kPoolAllocatorOps;
  PoolAllocatorRelease(self);
  for (i32 c = 0; c < kPoolClassCount; ++c) BlockPoolInit(&self->pools[c]);
  return AllocatorBaseDestroy(a, flags);
}

const NAllocatorOps kPoolAllocatorOps = {PoolDestroy, PoolAllocate, PoolReallocate,
                                         AllocatorAllocateZeroedByAllocate,
                                         PoolFree,    AllocatorAlignedAllocate, AllocatorAlignedFree};

void PoolAllocatorInit(NPoolAllocator* self) {
  self->base.ops = &kPoolAllocatorOps;
  self->parent = nullptr;
  for (i32 c = 0; c < kPoolClassCount; ++c) {
    BlockPoolInit(&self->pools[c]);
    self->locks[c] = 0;
    self->created[c] = 0;
    self->inUse[c] = 0;
  }
}

bool PoolAllocatorSetParent(NPoolAllocator* self, NAllocator* parent) {
  PoolAllocatorRelease(self);
  self->parent = parent;
  return parent != nullptr;
}
