// The text rules of the handle-relative file layer, on any system.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NFileAt.h"
#include "TestText.h"

namespace {

TEST(FileAtTest, OnlyPlainSegmentsAreLookedUpBelowAFolder) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case kCases[] = {
      {"a.txt", true},        {"c.", true},   {"d ", true},           {"\xE4\xB8\xAD.bin", true},
      {std::string(255, 'n'), true},          {std::string(256, 'n'), false},
      {"", false},            {".", false},   {"..", false},          {"a\\b", false},
      {"a/b", false},         {"a:s", false}, {"\xC3", false},        {"\xFF\xFE", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.valid, FileAtNameValid(c.name.c_str())) << c.name;
  EXPECT_FALSE(FileAtNameValid(nullptr));
  // 255 UTF-16 units of a character outside the basic plane is too long: each takes two.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(FileAtNameValid(wide.c_str()));
}

TEST(FileAtTest, FinalPathsInThePlainForm) {
  EXPECT_EQ("C:\\T\\x", Take(FileAtPlainPath("\\\\?\\C:\\T\\x\\")));
  EXPECT_EQ("\\\\s\\h\\x", Take(FileAtPlainPath("\\\\?\\UNC\\s\\h\\x")));
  EXPECT_EQ("C:\\", Take(FileAtPlainPath("\\\\?\\C:\\")));
  EXPECT_EQ("", Take(FileAtPlainPath(nullptr)));
}

}  // namespace
