/*
 * Pins how RelativePathBelow strips a folder from a path by text, where an empty result means
 * nothing lies below it.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestText.h"
#include "VerifiedFile.h"

namespace {

TEST(VerifiedFileTest, PathTextsBelowAFolder) {
  EXPECT_EQ("a\\b.txt", Take(RelativePathBelow("C:\\Link", "C:\\link\\a\\b.txt")));
  EXPECT_EQ("b", Take(RelativePathBelow("C:\\Link\\", "C:\\Link\\b")));
  EXPECT_EQ("x", Take(RelativePathBelow("C:\\", "c:/x")));
  // A matching prefix must end at a separator, so Linked is not below Link.
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Linked\\b")));
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Link")));
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Link\\")));
}

}  // namespace
