/*
 * Checks a growable array of fixed-size records, from its first push through growth, indexing,
 * clearing and the sizes its set-up refuses.
 */
#include <gtest/gtest.h>

#include "NClasses/NMemory.h"
#include "NClasses/NRecordArray.h"

namespace {

TEST(RecordArrayTest, PushesItsOwnRecords) {
  struct Rec {
    int a;
    int b;
  };
  NRecordArray arr;
  ArrayInitEmpty(&arr);
  ASSERT_TRUE(ArrayInit(&arr, sizeof(Rec), 0));
  Rec r = {1, 2};
  ASSERT_TRUE(ArrayPushRecord(&arr, &r));
  // Asking for capacity 0 and pushing once leaves room for 5 records, so reaching 21 forces the
  // storage to grow.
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

}  // namespace
