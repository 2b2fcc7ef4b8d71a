/*
 * Exercises the process-wide allocation functions at their edges, then a heap allocator driven
 * through its ops table. SetThreadArena sets per-thread state that decides which arena later
 * MemAlloc calls on that thread draw from, while MemRealloc and MemFree must cope with a block
 * from a different arena. The allocator case builds a heap of its own and needs the order Init,
 * Create, use, Destroy.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "NClasses/NHeapAllocator.h"
#include "NClasses/NMemory.h"

namespace {

TEST(MemoryTest, FrontEndEdges) {
  void* p = MemAlloc(0);
  ASSERT_NE(nullptr, p);
  static_cast<char*>(p)[0] = 1;
  MemFree(p);
  EXPECT_EQ(nullptr, MemCalloc(0, 8));
  EXPECT_EQ(nullptr, MemCalloc(-1, 8));
  EXPECT_EQ(nullptr, MemCalloc(4, 0));
  // About 2^31 times 2^44 is 2^75, so the product does not fit in 64 bits; a wrapped size would
  // yield a block far too small.
  EXPECT_EQ(nullptr, MemCalloc(0x7FFFFFFF, 0xFFFFFFFFFFFull));
  EXPECT_EQ(nullptr, MemAlloc(0x1000000000001ull));
  u8* z = static_cast<u8*>(MemCalloc(10, 10));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(0, z[i]);
  void* r = MemRealloc(nullptr, 10);
  ASSERT_NE(nullptr, r);
  // Ten bytes include the terminator, which the string comparison after the resize depends on.
  memcpy(r, "123456789", 10);
  r = MemRealloc(r, 5000);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("123456789", static_cast<char*>(r));
  // The test treats r as gone after a resize to zero, so it is not passed to MemFree below.
  EXPECT_EQ(nullptr, MemRealloc(r, 0));
  MemFree(z);
  MemFree(nullptr);
}

// A block goes back to the arena that allocated it, whatever the freeing thread's arena is.
TEST(MemoryTest, BlocksReturnToTheirOwnArena) {
  std::vector<void*> blocks;
  for (u32 arena = 0; arena < kArenaCount; ++arena) {
    SetThreadArena(arena);
    for (u64 size : {1ull, 100ull, 3000ull, 100000ull}) {
      void* p = MemAlloc(size);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(arena, MemArenaOf(p));
      blocks.push_back(p);
    }
  }
  SetThreadArena(0);
  SetThreadArena(3);  // ignored
  EXPECT_EQ(0u, ThreadArena());
  // Free from another thread whose arena is 1: each block must still reach its own allocator.
  std::thread other([&blocks] {
    SetThreadArena(1);
    for (size_t i = 0; i < blocks.size(); ++i) {
      // The result replaces the old pointer because a resize may move the block; the loop below
      // frees the current addresses.
      blocks[i] = MemRealloc(blocks[i], 200 + i);
      ASSERT_NE(nullptr, blocks[i]);
    }
    for (void* p : blocks) MemFree(p);
  });
  other.join();
}

TEST(AllocatorTest, AlignedAndLimits) {
  NHeapAllocator heap;
  HeapAllocatorInit(&heap);
  ASSERT_TRUE(HeapAllocatorCreate(&heap, 0, 0, 0));
  NAllocator* a = &heap.base;
  EXPECT_EQ(nullptr, a->ops->AlignedAllocate(a, 10, 4));
  // 24 is a multiple of 8 but not a power of two.
  EXPECT_EQ(nullptr, a->ops->AlignedAllocate(a, 10, 24));
  EXPECT_EQ(nullptr, a->ops->AlignedAllocate(a, kAllocatorMaxRequest, 64));
  void* p = a->ops->AlignedAllocate(a, 100, 64);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
  a->ops->AlignedFree(a, p);
  EXPECT_EQ(nullptr, a->ops->Allocate(a, kAllocatorMaxRequest + 1));
  EXPECT_EQ(nullptr, a->ops->AllocateZeroed(a, 2, kAllocatorMaxRequest));
  EXPECT_EQ(nullptr, a->ops->AllocateZeroed(a, -1, 8));
  a->ops->Destroy(a, 0);
  EXPECT_EQ(&kAllocatorBaseOps, a->ops);
}

}  // namespace
