/*
 * Checks a vector's growth steps, its bounds-checked reads and when reserving is refused.
 */
#include <gtest/gtest.h>

#include "NClasses/NIntVector.h"

namespace {

TEST(IntVectorTest, Growth) {
  NIntVector v;
  IntVectorInit(&v);
  ASSERT_TRUE(IntVectorPush(&v, 1));
  EXPECT_EQ(8u, v.capacity);
  // The ninth item no longer fits in 8, so the capacity doubles to 16.
  for (u32 i = 2; i <= 9; ++i) ASSERT_TRUE(IntVectorPush(&v, i));
  EXPECT_EQ(16u, v.capacity);
  EXPECT_EQ(9u, IntVectorCount(&v));
  EXPECT_EQ(9u, IntVectorAt(&v, 8));
  EXPECT_EQ(0u, IntVectorAt(&v, 9));
  EXPECT_FALSE(IntVectorReserve(&v, 4));  // only on a vector without items
  IntVectorFree(&v);
  EXPECT_FALSE(IntVectorReserve(&v, 0x20000000));
}

}  // namespace
