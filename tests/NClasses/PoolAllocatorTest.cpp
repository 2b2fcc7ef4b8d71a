// The pool allocator in front of a heap: size classes, overflow, resizing, and several threads at once.
// The ASan tree replaces the runtime's pool arena with plain heaps; these cases use a pool of their own,
// so the production code runs in every tree (and under the thread sanitizer in the tsan tree).
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NClasses/NHeapAllocator.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPoolAllocator.h"
#include "NClasses/NRuntime.h"

namespace {

struct PoolAllocatorTest : ::testing::Test {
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
      if (AtomicLoad(&pool.created[c]) && BlockPoolOwns(&pool.pools[c], p)) return c;
    }
    return -1;
  }
};

TEST_F(PoolAllocatorTest, SizeClasses) {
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

TEST_F(PoolAllocatorTest, FullClassOverflowsToParent) {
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

TEST_F(PoolAllocatorTest, ReallocateAndDoubleFree) {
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

// Several threads allocate in every class, fill their blocks with their own pattern, check it, and free
// half of their blocks themselves and half of them through a neighbour, so that classes are created,
// taken from and given back to concurrently (the overflow to the parent included).
struct StressShared {
  NAllocator* allocator;
  std::vector<std::vector<u8*>> handoff;  // blocks each thread leaves for its neighbour
  std::atomic<int> ready{0};
  std::atomic<int> corrupt{0};
};

const int kStressThreads = 4;
const int kStressRounds = 3;

u64 StressSize(u32 x) { return 1 + x % 2600; }  // every class and some requests for the parent

// Every thread arrives once per phase; the phase ends when all have.
void Barrier(StressShared* shared, int phase) {
  shared->ready.fetch_add(1);
  while (shared->ready.load() < phase * kStressThreads) std::this_thread::yield();
}

bool Filled(const u8* p, u64 n, u8 value) {
  for (u64 i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

void StressBody(StressShared* shared, int me) {
  NAllocator* a = shared->allocator;
  const u8 mark = static_cast<u8>(me + 1);
  u32 x = 2463534242u + static_cast<u32>(me) * 7919u;
  for (int round = 0; round < kStressRounds; ++round) {
    std::vector<u8*> mine;
    std::vector<u64> sizes;
    for (int i = 0; i < 1500; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      u64 n = StressSize(x);
      u8* p = static_cast<u8*>(a->ops->Allocate(a, n));
      if (!p) {
        shared->corrupt.fetch_add(1);
        continue;
      }
      memset(p, mark, n);
      mine.push_back(p);
      sizes.push_back(n);
    }
    std::vector<u8*> give;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (!Filled(mine[i], sizes[i], mark)) shared->corrupt.fetch_add(1);
      if (i % 2) {
        give.push_back(mine[i]);
      } else {
        a->ops->Free(a, mine[i]);
      }
    }
    shared->handoff[me] = std::move(give);
    Barrier(shared, 2 * round + 1);
    for (u8* p : shared->handoff[(me + kStressThreads - 1) % kStressThreads]) a->ops->Free(a, p);
    // Nobody refills a hand-off list before its neighbour has emptied it.
    Barrier(shared, 2 * round + 2);
  }
}

void RunStress(NAllocator* a) {
  StressShared shared;
  shared.allocator = a;
  shared.handoff.resize(kStressThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kStressThreads; ++t) threads.emplace_back(StressBody, &shared, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, shared.corrupt.load());
}

TEST_F(PoolAllocatorTest, SeveralThreadsAtOnce) {
  RunStress(&pool.base);
  for (i32 c = 0; c < kPoolClassCount; ++c) EXPECT_EQ(0, AtomicLoad(&pool.inUse[c])) << "class " << c;
}

// The runtime's pool arena (a plain heap under ASan, the production pool in every other tree).
TEST(PoolArenaTest, SeveralThreadsAtOnce) {
  MemFree(MemAlloc(1));  // the runtime is up
  RunStress(RuntimeArenas()[2]);
}

}  // namespace
