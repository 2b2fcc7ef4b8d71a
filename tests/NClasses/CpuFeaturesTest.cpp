/*
 * Checks feature queries for chosen bits and under a zero mask, which is restored so that later
 * tests see every feature.
 */
#include <gtest/gtest.h>

#include "NClasses/NCpuFeatures.h"

namespace {

TEST(CpuFeaturesTest, Bounds) {
  EXPECT_FALSE(HasCpuFeature(0));
  EXPECT_FALSE(HasCpuFeature(17));
  for (i32 bit = -1; bit < 20; ++bit) EXPECT_FALSE(HasAltCpuFeature(bit));
  EXPECT_EQ(1u, DetectCpuFeatures() & 1u);
  SetCpuFeatureMask(0);
  EXPECT_FALSE(HasCpuFeature(kCpuSsse3));
  SetCpuFeatureMask(0xFFFFFFFFu);
}

}  // namespace
