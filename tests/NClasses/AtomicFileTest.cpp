#include <gtest/gtest.h>

#include <string>

#include "NClasses/NAtomicFile.h"
#include "TempTree.h"

namespace {

TEST(AtomicFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("a.txt", "old content"));
  const std::string path = t.Path("a.txt");
  std::string got;

  EXPECT_TRUE(WriteFileAtomic(path.c_str(), "new", 3));
  EXPECT_TRUE(t.ReadFile("a.txt", &got));
  EXPECT_EQ("new", got);

  // Length 0 still replaces the target, with an empty file; null data is fine then.
  EXPECT_TRUE(WriteFileAtomic(path.c_str(), nullptr, 0));
  EXPECT_TRUE(t.ReadFile("a.txt", &got));
  EXPECT_EQ("", got);

  // More than one 1 MiB piece, with a pattern that shows a misplaced piece.
  std::string big(0x100000 * 2 + 77, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 / 7);
  EXPECT_TRUE(WriteFileAtomic(t.Path("new.bin").c_str(), big.data(), static_cast<u32>(big.size())));
  EXPECT_TRUE(t.ReadFile("new.bin", &got));
  EXPECT_TRUE(got == big);

  EXPECT_EQ((std::vector<std::string>{"a.txt", "new.bin"}), t.Names(""));
}

TEST(AtomicFileTest, FailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("target"));
  ASSERT_TRUE(t.WriteFile("target/keep.txt", "x"));
  // A directory cannot be replaced by a file: the rename fails after the data was written.
  EXPECT_FALSE(WriteFileAtomic(t.Path("target").c_str(), "data", 4));
  EXPECT_EQ((std::vector<std::string>{"target"}), t.Names(""));
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), t.Names("target"));
  // The folder for the temporary file does not exist.
  EXPECT_FALSE(WriteFileAtomic(t.Path("missing/f.txt").c_str(), "data", 4));
}

TEST(AtomicFileTest, RefusesBadArgumentsBeforeCreatingAnything) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(WriteFileAtomic(static_cast<const char*>(nullptr), "x", 1));
  EXPECT_FALSE(WriteFileAtomic("", "x", 1));
  EXPECT_FALSE(WriteFileAtomic(t.Path("f.txt").c_str(), nullptr, 1));
  // Not UTF-8: the temporary file could be created but never renamed or removed again.
  EXPECT_FALSE(WriteFileAtomic(t.Path("bad\xFF.txt").c_str(), "x", 1));
  // A path held in an NString must not be cut short at an embedded NUL.
  std::string withNul = t.Path("f.txt") + std::string(1, '\0') + ".evil";
  NString held = StringFromData(withNul.data(), static_cast<i32>(withNul.size()));
  EXPECT_FALSE(WriteFileAtomic(&held, "x", 1));
  StringRelease(&held);
  EXPECT_TRUE(t.Names("").empty());
}

}  // namespace
