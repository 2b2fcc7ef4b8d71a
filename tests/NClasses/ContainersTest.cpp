/*
 * Checks the small containers and helpers: growth of the integer vector and record array, release
 * of owned blocks by the cleanup list and span, and FNV-1a results for empty and bad input. Each
 * container is initialised before use and freed at the end, and several checks rely on the state
 * that freeing leaves behind.
 */
#include <gtest/gtest.h>

#include "NClasses/NCleanupList.h"
#include "NClasses/NFnv1a.h"
#include "NClasses/NIntVector.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRecordArray.h"
#include "NClasses/NSpan.h"

namespace {

TEST(ContainersTest, IntVectorGrowth) {
  NIntVector v;
  IntVectorInit(&v);
  ASSERT_TRUE(IntVectorPush(&v, 1));
  EXPECT_EQ(8u, v.capacity);
  for (u32 i = 2; i <= 9; ++i) ASSERT_TRUE(IntVectorPush(&v, i));
  // The ninth push goes past the first capacity of 8 and doubles it.
  EXPECT_EQ(16u, v.capacity);
  EXPECT_EQ(9u, IntVectorCount(&v));
  EXPECT_EQ(9u, IntVectorAt(&v, 8));
  // Reading past the count gives 0, which looks the same as a stored 0.
  EXPECT_EQ(0u, IntVectorAt(&v, 9));
  EXPECT_FALSE(IntVectorReserve(&v, 4));  // only on a vector without items
  IntVectorFree(&v);
  // The vector holds no items after the free, so here it is the size that is refused.
  EXPECT_FALSE(IntVectorReserve(&v, 0x20000000));
}

TEST(ContainersTest, RecordArrayPushesItsOwnRecords) {
  struct Rec {
    int a;
    int b;
  };
  NRecordArray arr;
  ArrayInitEmpty(&arr);
  ASSERT_TRUE(ArrayInit(&arr, sizeof(Rec), 0));
  Rec r = {1, 2};
  ASSERT_TRUE(ArrayPushRecord(&arr, &r));
  EXPECT_EQ(5u, arr.capacity);
  // Push records that live inside the array itself across several moves of the storage.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ArrayPushRecord(&arr, ArrayItemAt(&arr, 0)));
  EXPECT_EQ(21u, ArrayCount(&arr));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(2, static_cast<Rec*>(ArrayItemAt(&arr, i))->b);
  EXPECT_EQ(nullptr, ArrayItemAt(&arr, -1));
  EXPECT_EQ(nullptr, ArrayItemAt(&arr, 21));
  EXPECT_FALSE(ArrayPushRecord(&arr, nullptr));
  ArrayClear(&arr);
  EXPECT_EQ(0u, ArrayCount(&arr));
  ArrayFree(&arr);
  EXPECT_FALSE(ArrayInit(&arr, 0, 4));
  // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits.
  EXPECT_FALSE(ArrayInit(&arr, 0x10000, 0x10000));
}

TEST(ContainersTest, CleanupListFreesOwnedValues) {
  NCleanupList list;
  ListInit(&list);
  EXPECT_TRUE(ListIsEmpty(&list));
  for (i32 kind = 0; kind < 5; ++kind) {
    // Only kinds 1 to 3 carry a block for the list to free; 0 and 4 carry a zero value.
    void* block = kind >= 1 && kind <= 3 ? MemAlloc(32) : nullptr;
    ASSERT_TRUE(ListAppend(&list, reinterpret_cast<uintptr_t>(block), kind * 10, kind));
  }
  EXPECT_EQ(5, list.count);
  EXPECT_EQ(0, ListFirst(&list)->key);
  ListFree(&list);  // the sanitizer build reports a leak if owned blocks are not freed
  EXPECT_TRUE(ListIsEmpty(&list));
  void* p = MemAlloc(8);
  FreePointer(&p);
  EXPECT_EQ(nullptr, p);
}

TEST(ContainersTest, SpanAndFnv) {
  NSpan span = {MemAlloc(16), 16};
  SpanFree(&span);
  EXPECT_EQ(nullptr, span.data);
  EXPECT_EQ(0, span.length);
  EXPECT_EQ(0x811C9DC5u, Fnv1a32(nullptr, 0));
  // Bad input gives 0, while an empty input gives the FNV starting value above.
  EXPECT_EQ(0u, Fnv1a32(nullptr, 5));
  EXPECT_EQ(0u, Fnv1a32("a", -1));
  EXPECT_EQ(0xE40C292Cu, Fnv1a32("a", 1));  // published FNV-1a 32-bit value of "a"
}

}  // namespace
