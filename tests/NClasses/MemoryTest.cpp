#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "NClasses/NHeapAllocator.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPoolAllocator.h"

namespace {

TEST(MemoryTest, FrontEndEdges) {
  void* p = MemAlloc(0);
  ASSERT_NE(nullptr, p);
  static_cast<char*>(p)[0] = 1;
  MemFree(p);
  EXPECT_EQ(nullptr, MemCalloc(0, 8));
  EXPECT_EQ(nullptr, MemCalloc(-1, 8));
  EXPECT_EQ(nullptr, MemCalloc(4, 0));
  EXPECT_EQ(nullptr, MemCalloc(0x7FFFFFFF, 0xFFFFFFFFFFFull));
  EXPECT_EQ(nullptr, MemAlloc(0x1000000000001ull));
  u8* z = static_cast<u8*>(MemCalloc(10, 10));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(0, z[i]);
  void* r = MemRealloc(nullptr, 10);
  ASSERT_NE(nullptr, r);
  memcpy(r, "123456789", 10);
  r = MemRealloc(r, 5000);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("123456789", static_cast<char*>(r));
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
      blocks[i] = MemRealloc(blocks[i], 200 + i);
      ASSERT_NE(nullptr, blocks[i]);
    }
    for (void* p : blocks) MemFree(p);
  });
  other.join();
}

struct PoolFixture : ::testing::Test {
  NHeapAllocator heap;
  NPoolAllocator pool;
  void SetUp() override {
    HeapAllocatorInit(&heap);
    ASSERT_TRUE(HeapAllocatorCreate(&heap, 0, 0, 0));
    PoolAllocatorInit(&pool);
    ASSERT_TRUE(PoolAllocatorSetParent(&pool, &heap.base));
  }
  void TearDown() override {
    pool.base.ops->Destroy(&pool.base, 0);
    heap.base.ops->Destroy(&heap.base, 0);
  }
  void* Alloc(u64 n) { return pool.base.ops->Allocate(&pool.base, n); }
  void Free(void* p) { pool.base.ops->Free(&pool.base, p); }
  i32 ClassOwning(void* p) {
    for (i32 c = 0; c < kPoolClassCount; ++c) {
      if (pool.created[c] && BlockPoolOwns(&pool.pools[c], p)) return c;
    }
    return -1;
  }
};

TEST_F(PoolFixture, SizeClasses) {
  struct Case {
    u64 size;
    i32 cls;
  };
  const Case cases[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {1025, 7}, {2048, 7}, {2049, -1}};
  for (const Case& c : cases) {
    void* p = Alloc(c.size);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.cls, ClassOwning(p)) << c.size;
    Free(p);
  }
}

TEST_F(PoolFixture, FullClassOverflowsToParent) {
  std::vector<void*> blocks;
  for (u32 i = 0; i < kPoolBlocksPerClass; ++i) blocks.push_back(Alloc(64));
  EXPECT_EQ(static_cast<i32>(kPoolBlocksPerClass), pool.inUse[2]);
  void* extra = Alloc(64);
  EXPECT_EQ(-1, ClassOwning(extra));  // from the parent heap
  Free(extra);
  // The first block handed out is the one at the highest address; a freed block is the next reused.
  EXPECT_GT(blocks[0], blocks[1]);
  Free(blocks[5]);
  EXPECT_EQ(blocks[5], Alloc(50));
  for (void* p : blocks) Free(p);
  EXPECT_EQ(0, pool.inUse[2]);
}

TEST_F(PoolFixture, ReallocateAndDoubleFree) {
  char* p = static_cast<char*>(Alloc(20));  // 32-byte class
  memcpy(p, "0123456789012345678", 20);
  EXPECT_EQ(p, pool.base.ops->Reallocate(&pool.base, p, 32));
  char* q = static_cast<char*>(pool.base.ops->Reallocate(&pool.base, p, 100));
  ASSERT_NE(p, q);
  EXPECT_STREQ("0123456789012345678", q);
  EXPECT_EQ(3, ClassOwning(q));  // moved to the 128-byte class, the whole old block copied
  Free(q);
  i32 inUse = pool.inUse[3];
  Free(q);  // the second release is ignored
  EXPECT_EQ(inUse, pool.inUse[3]);
  // A pointer inside a block but not at its start: release ignored, resize refused.
  char* r = static_cast<char*>(Alloc(100));
  Free(r + 8);
  EXPECT_EQ(nullptr, pool.base.ops->Reallocate(&pool.base, r + 8, 500));
  Free(r);
}

TEST(AllocatorTest, AlignedAndLimits) {
  NHeapAllocator heap;
  HeapAllocatorInit(&heap);
  ASSERT_TRUE(HeapAllocatorCreate(&heap, 0, 0, 0));
  NAllocator* a = &heap.base;
  EXPECT_EQ(nullptr, a->ops->AlignedAllocate(a, 10, 4));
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
