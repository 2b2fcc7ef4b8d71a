#include <gtest/gtest.h>

#include "NClasses/NFnv1a.h"

namespace {

TEST(Fnv1aTest, EdgesAndAPublishedValue) {
  EXPECT_EQ(0x811C9DC5u, Fnv1a32(nullptr, 0));
  EXPECT_EQ(0u, Fnv1a32(nullptr, 5));
  EXPECT_EQ(0u, Fnv1a32("a", -1));
  EXPECT_EQ(0xE40C292Cu, Fnv1a32("a", 1));  // published FNV-1a 32-bit value of "a"
}

}  // namespace
