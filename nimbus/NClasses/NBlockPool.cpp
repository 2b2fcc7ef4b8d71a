/*
 * Hands out equal-sized blocks from one region obtained from a parent allocator, and passes
 * requests the region cannot serve on to that parent. BlockPoolReserve carves the region into
 * strides of header plus payload and puts them on the free list; taking a block moves its header
 * to the used list, freeing moves it back. The tag changes with each move, and the validity check
 * relies on it. Pointers outside the region are taken to be the parent's. BlockPoolInit has to run
 * before BlockPoolReserve, which starts by releasing the region held so far.
 */
#include "NBlockPool.h"

#include <string.h>

static NBlockPool* Self(NAllocator* a) { return reinterpret_cast<NBlockPool*>(a); }

static NBlockHeader* HeaderOf(const void* p) {
  return reinterpret_cast<NBlockHeader*>(const_cast<u8*>(static_cast<const u8*>(p)) - sizeof(NBlockHeader));
}

static void ClearFields(NBlockPool* pool) {
  pool->usedEnd = nullptr;
  pool->freeEnd = nullptr;
  pool->parent = nullptr;
  pool->inUse = 0;
  pool->region = nullptr;
  pool->blockSize = 0;
  pool->regionSize = 0;
  pool->blockCount = 0;
}

static void ReleaseRegion(NBlockPool* pool) {
  if (pool->region && pool->parent) pool->parent->ops->AlignedFree(pool->parent, pool->region);
  ClearFields(pool);
}

// The list is known by its last node, so when h is that node its predecessor becomes the end. This
// has to happen before the links of h are cleared.
static void Unlink(NBlockHeader** end, NBlockHeader* h) {
  if (h->prev) h->prev->next = h->next;
  if (h->next) h->next->prev = h->prev;
  if (*end == h) *end = h->prev;
  h->next = h->prev = nullptr;
}

static void Append(NBlockHeader** end, NBlockHeader* h) {
  h->prev = *end;
  h->next = nullptr;
  if (*end) (*end)->next = h;
  *end = h;
}

static NAllocator* BlockPoolDestroyOp(NAllocator* a, u32 flags) {
  a->ops = &kBlockPoolOps;
  ReleaseRegion(Self(a));
  return AllocatorBaseDestroy(a, flags);
}

const NAllocatorOps kBlockPoolOps = {BlockPoolDestroyOp, BlockPoolAllocate,        BlockPoolReallocate,
                                     AllocatorAllocateZeroedByAllocate,             BlockPoolFree,
                                     AllocatorAlignedAllocate, AllocatorAlignedFree};

void BlockPoolInit(NBlockPool* pool) {
  pool->base.ops = &kBlockPoolOps;
  ClearFields(pool);
}

void BlockPoolDestroy(NBlockPool* pool) { ReleaseRegion(pool); }

bool BlockPoolReserve(NBlockPool* pool, NAllocator* parent, u32 count, u32 requestedSize) {
  ReleaseRegion(pool);
  // The parent is recorded ahead of the checks, so after a failed reserve the pool still serves
  // requests by forwarding them.
  pool->parent = parent;
  if (!parent || count == 0 || requestedSize == 0 || requestedSize > 0xFFFFFFF0u) return false;
  // Sizes round up to 16 and the stride adds the 32-byte header: 100 becomes 112 with a stride of
  // 144, so 10 blocks take 1440 bytes. The limits around this line keep both the rounding and size
  // + 32 from wrapping in 32 bits.
  u32 size = (requestedSize + 15) & ~15u;
  if (size >= 0xFFFFFFE0u) return false;
  u64 regionSize = static_cast<u64>(count) * (size + 32u);
  if (regionSize > 0xFFFFFFFFu) return false;
  u8* region = static_cast<u8*>(parent->ops->AlignedAllocate(parent, regionSize, 16));
  if (!region) return false;
  pool->region = region;
  pool->blockSize = size;
  pool->regionSize = static_cast<u32>(regionSize);
  pool->blockCount = count;
  for (u32 i = 0; i < count; ++i) {
    NBlockHeader* h = reinterpret_cast<NBlockHeader*>(region + static_cast<u64>(i) * (size + 32u));
    memset(h, 0, sizeof(*h));
    h->tag = kBlockTagFree;
    Append(&pool->freeEnd, h);
  }
  return true;
}

bool BlockPoolOwns(const NBlockPool* pool, const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return pool->region && b >= pool->region && b < pool->region + pool->regionSize;
}

bool BlockPoolIsValidUsed(const NBlockPool* pool, const void* p) {
  if (!BlockPoolOwns(pool, p)) return false;
  u64 offset = static_cast<u64>(static_cast<const u8*>(p) - pool->region);
  // A payload starts 32 bytes into its stride: with 112-byte blocks the offsets 32 and 176 pass,
  // while 40 fails. The tag is read only after this test, because HeaderOf would otherwise point
  // at unrelated bytes.
  if (offset < 32 || (offset - 32) % (pool->blockSize + 32u) != 0) return false;
  return HeaderOf(p)->tag == kBlockTagUsed;
}

void* BlockPoolTake(NBlockPool* pool, u64 n) {
  if (!pool->region || !pool->freeEnd || pool->blockSize < n) return nullptr;
  // Blocks leave from the end where freed ones arrive, so the block freed last is reused first.
  NBlockHeader* h = pool->freeEnd;
  Unlink(&pool->freeEnd, h);
  Append(&pool->usedEnd, h);
  h->tag = kBlockTagUsed;
  pool->inUse += 1;
  return reinterpret_cast<u8*>(h) + sizeof(NBlockHeader);
}

void* BlockPoolAllocate(NAllocator* a, u64 n) {
  NBlockPool* pool = Self(a);
  if (n > kAllocatorMaxRequest) return nullptr;
  if (void* p = BlockPoolTake(pool, n)) return p;
  return pool->parent ? pool->parent->ops->Allocate(pool->parent, n) : nullptr;
}

static void ReleaseUsed(NBlockPool* pool, void* p) {
  NBlockHeader* h = HeaderOf(p);
  Unlink(&pool->usedEnd, h);
  Append(&pool->freeEnd, h);
  h->tag = kBlockTagFree;
  if (pool->inUse > 0) pool->inUse -= 1;
}

void BlockPoolFree(NAllocator* a, void* p) {
  NBlockPool* pool = Self(a);
  if (!p) return;
  if (!BlockPoolOwns(pool, p)) {
    if (pool->parent) pool->parent->ops->Free(pool->parent, p);
    return;
  }
  // An address in the region that is not the start of a used block is ignored, so freeing a block
  // again while it is on the free list changes nothing.
  if (BlockPoolIsValidUsed(pool, p)) ReleaseUsed(pool, p);
}

void* BlockPoolReallocate(NAllocator* a, void* p, u64 n) {
  NBlockPool* pool = Self(a);
  if (!p) return BlockPoolAllocate(a, n);
  if (n == 0) {
    BlockPoolFree(a, p);
    return nullptr;
  }
  if (n > kAllocatorMaxRequest) return nullptr;
  if (!BlockPoolOwns(pool, p)) return pool->parent ? pool->parent->ops->Reallocate(pool->parent, p, n) : nullptr;
  if (!BlockPoolIsValidUsed(pool, p)) return nullptr;
  if (pool->blockSize >= n) return p;
  // Here n exceeds the block size, so the region cannot serve it and the new block comes from the
  // parent. The old block is released only after the copy; if the allocation fails it stays with
  // the caller.
  void* q = BlockPoolAllocate(a, n);
  if (!q) return nullptr;
  memcpy(q, p, pool->blockSize < n ? pool->blockSize : n);
  ReleaseUsed(pool, p);
  return q;
}
