#include <gtest/gtest.h>

#include "NClasses/NEnv.h"

namespace {

TEST(EnvTest, Get) {
  EXPECT_EQ(nullptr, EnvGet(nullptr));
  EXPECT_EQ(nullptr, EnvGet(""));
  EXPECT_EQ(nullptr, EnvGet("NIMBUS_SURELY_NOT_SET_4711"));
  const char* path = EnvGet("PATH");
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(path, EnvGet("PATH"));  // the same value is kept once
}


}  // namespace
