/*
 * Checks that freeing a span also resets its pointer and length.
 */
#include <gtest/gtest.h>

#include "NClasses/NMemory.h"
#include "NClasses/NSpan.h"

namespace {

TEST(SpanTest, FreeLeavesAnEmptySpan) {
  NSpan span = {MemAlloc(16), 16};
  SpanFree(&span);
  EXPECT_EQ(nullptr, span.data);
  EXPECT_EQ(0, span.length);
}

}  // namespace
