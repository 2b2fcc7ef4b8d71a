// Fixed-size blocks carved from one region, each behind a 32-byte header. No lock of its own: the pool
// allocator's per-class lock protects it.
#pragma once
#include "NAllocator.h"

constexpr u32 kBlockTagFree = 0x46524545;  // "FREE"
constexpr u32 kBlockTagUsed = 0x55534544;  // "USED"

struct NBlockHeader {
  NBlockHeader* next;
  NBlockHeader* prev;
  u32 tag;
  u8 zero[12];
};
static_assert(sizeof(NBlockHeader) == 32, "block header is 32 bytes");

struct NBlockPool {
  NAllocator base;
  NBlockHeader* usedEnd;  // most recently handed-out block
  NBlockHeader* freeEnd;  // next block to hand out
  NAllocator* parent;
  i32 inUse;
  u8* region;
  u32 blockSize;   // multiple of 16
  u32 regionSize;  // bytes
  u32 blockCount;
};

extern const NAllocatorOps kBlockPoolOps;

void BlockPoolInit(NBlockPool* pool);
bool BlockPoolReserve(NBlockPool* pool, NAllocator* parent, u32 count, u32 requestedSize);
void BlockPoolDestroy(NBlockPool* pool);  // region back to the parent, fields cleared
bool BlockPoolOwns(const NBlockPool* pool, const void* p);
bool BlockPoolIsValidUsed(const NBlockPool* pool, const void* p);
// A free block of at least n bytes from the region, or null; never falls back to the parent.
void* BlockPoolTake(NBlockPool* pool, u64 n);
void* BlockPoolAllocate(NAllocator* a, u64 n);
void* BlockPoolReallocate(NAllocator* a, void* p, u64 n);
void BlockPoolFree(NAllocator* a, void* p);
