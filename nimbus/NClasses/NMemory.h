// The allocation front end. Every allocation goes to one of three arenas chosen per thread:
//   0  a growable private heap, every thread's default
//   1  a second private heap
//   2  the size-class pool over arena 0
// Each block remembers its arena, so MemFree and MemRealloc return it to the arena that allocated it,
// whatever the calling thread's current arena is.
#pragma once
#include "NAllocator.h"

constexpr u32 kArenaCount = 3;

void* MemAlloc(u64 n);                  // n = 0 is taken as 1
void* MemCalloc(i32 count, u64 size);   // zero-filled count x size bytes
void* MemRealloc(void* p, u64 n);       // p null: MemAlloc; n = 0: MemFree, null
void MemFree(void* p);                  // null ignored; a no-op while the runtime is down
void FreeIfNotNull(void* p);
void* MemAllocNonZero(u64 n);           // MemAlloc of at least one byte
void MemFreeSafe(void* p);              // MemFree, null ignored

void SetThreadArena(u32 index);  // values >= 3 are ignored
u32 ThreadArena();
// The allocator of an arena, null when the arena has none (runtime down or its creation failed).
NAllocator* ArenaAllocator(u32 index);
// A front-end block from a given arena, whatever the calling thread's arena is.
void* MemArenaAllocate(u32 arena, u64 n);
// The arena a live front-end block came from.
u32 MemArenaOf(const void* p);
