// The space map's tables and the text rules of the storage analyses (categories, root lists).
#include <gtest/gtest.h>

#include <string>

#include "AppStrings.h"
#include "NClasses/NDictionary.h"
#include "ScanRoots.h"
#include "SpaceMap.h"

namespace {

// Feeds made-up paths and sizes into a space map and checks which folders, files and category
// counts it keeps, then checks the splitting of root lists and the category names. MapGuard pairs
// the map's init with its release, and its Add derives the file name from the path before passing
// both on. The map's tables stay in order of arrival until SpaceMapSort puts the largest first, so
// checks by index before and after that call mean different things.
struct MapGuard {
  NSpaceMap map;
  MapGuard(i32 rootLength, u64 minimum) { SpaceMapInit(&map, rootLength, minimum); }
  ~MapGuard() { SpaceMapRelease(&map); }
  // A size of 0 stands for "same as allocated", so most tests give one number. The name is what
  // follows the last backslash; without one, npos + 1 wraps to 0 and the whole path is the name.
  void Add(const std::string& path, u64 allocated, u64 size = 0, i64 modified = 0) {
    size_t slash = path.find_last_of('\\');
    std::string name = path.substr(slash + 1);
    SpaceMapAddFile(&map, path.c_str(), i32(path.size()), name.c_str(), allocated, size ? size : allocated, modified);
  }
};

std::string Text(const NString& s) { return std::string(StringData(&s), StringLength(&s)); }

TEST(SpaceMapTest, ExtensionCategories) {
  struct Case {
    const char* name;
    i32 want;
  };
  // Case is ignored and the text after the last dot decides, so "a.tar.GZ" is judged by "GZ". The
  // whole extension has to match: "a.mp4x" lands in 6, like names with no extension or an overlong
  // one.
  static const Case kCases[] = {
      {"clip.TS", 0},      {"a.tar.GZ", 3},   {"photo.JpEg", 1},     {"Makefile", 6},  {"dot.", 6},
      {".bashrc", 6},      {"x.sqlite", 5},   {"song.opus", 2},      {"disk.iso", 3},  {"notes.md", 4},
      {"long.abcdefghijklmnopq", 6},          {"lib.so", 5},         {"", 6},          {"a.mp4x", 6},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, ExtensionCategory(c.name)) << c.name;
  EXPECT_EQ(6, ExtensionCategory(nullptr));
  EXPECT_STREQ("video", FileCategoryId(0));
  EXPECT_STREQ("other", FileCategoryId(6));
}

TEST(SpaceMapTest, FirstSixtyFourFoldersThatHoldFilesWhateverTheirSize) {
  const std::string root = "C:\\data";
  MapGuard g(i32(root.size()), 0);
  g.Add(root + "\\top.bin", 5);  // in the root: no folder
  // Folder d0 gets 1 byte and d69 gets 70, so the six folders that find the table full are the
  // largest; arrival decides, not size.
  for (int i = 0; i < 70; ++i) g.Add(root + "\\d" + std::to_string(i) + "\\f.bin", u64(i + 1));
  g.Add(root + "\\d3\\sub\\g.bin", 100);  // counts in its top-level folder
  g.Add(root + "/d4/h.bin", 1);           // forward slashes separate too
  ASSERT_EQ(64, g.map.folderCount);
  // d3 holds its own 4 bytes plus 100 from its subfolder; d4 holds 5 plus 1.
  EXPECT_EQ(u64(104), g.map.folders[3].bytes);
  EXPECT_EQ(u64(6), g.map.folders[4].bytes);
  for (int i = 0; i < 64; ++i) EXPECT_EQ("d" + std::to_string(i), Text(g.map.folders[i].name));
  // Every file still counts in its category.
  EXPECT_EQ(u64(73), g.map.categoryFiles[6]);
  // Sorting moves d3 with 104 bytes to the front, followed by d63 with 64.
  SpaceMapSort(&g.map);
  EXPECT_EQ("d3", Text(g.map.folders[0].name));
  EXPECT_EQ("d63", Text(g.map.folders[1].name));
}

TEST(SpaceMapTest, LongNamesStayWholeAndApart) {
  // Two CJK names of 300 bytes that agree in their first 297: cut at 259 bytes they would merge, and
  // the cut would split a character.
  std::string stem;
  while (stem.size() < 297) stem += "\xE7\x9B\xAE";  // 目
  // Each stem is 99 characters of three bytes, and only the last character differs.
  const std::string a = stem + "\xE7\x94\xB2", b = stem + "\xE4\xB9\x99";
  MapGuard g(2, 10);
  g.Add("C:\\" + a + "\\x.bin", 10);
  g.Add("C:\\" + b + "\\x.bin", 20);
  ASSERT_EQ(2, g.map.folderCount);
  EXPECT_EQ(a, Text(g.map.folders[0].name));
  EXPECT_EQ(b, Text(g.map.folders[1].name));
  // A large file's path of more than 519 bytes is kept whole.
  std::string deep = "C:\\" + a + "\\" + b + "\\big.bin";
  g.Add(deep, 50);
  // The two x.bin files already take the first two places, as 10 bytes exactly meets the minimum
  // of 10. The new path is 3 + 300 + 1 + 300 + 1 + 7 = 612 bytes long.
  ASSERT_EQ(3, g.map.fileCount);
  EXPECT_EQ(deep, Text(g.map.files[2].path));
}

TEST(SpaceMapTest, KeepsTheSixtyFourLargestFiles) {
  MapGuard g(2, 100);
  g.Add("C:\\small.bin", 99);  // below the minimum
  // Sizes run from 200 to 203, sixteen files of each, which fills the table exactly.
  for (int i = 0; i < 64; ++i) g.Add("C:\\f" + std::to_string(i), 200 + u64(i % 4));
  EXPECT_EQ(64, g.map.fileCount);
  g.Add("C:\\equal", 200);  // not larger than the smallest kept: dropped
  g.Add("C:\\bigger", 1000, 1000, 77);
  SpaceMapSort(&g.map);
  EXPECT_EQ("C:\\bigger", Text(g.map.files[0].path));
  // The time must move with its entry, both when it replaces another and when the table is sorted.
  EXPECT_EQ(77, g.map.files[0].modified);
  int equal = 0, twoHundred = 0;
  for (int i = 0; i < 64; ++i) {
    equal += Text(g.map.files[i].path) == "C:\\equal";
    twoHundred += g.map.files[i].size == 200;
  }
  EXPECT_EQ(0, equal);
  EXPECT_EQ(15, twoHundred);  // the first of the sixteen smallest was replaced
  for (int i = 1; i < 64; ++i) EXPECT_GE(g.map.files[i - 1].size, g.map.files[i].size);
  // Minimum 0 means 1 GiB.
  MapGuard d(2, 0);
  EXPECT_EQ(kDefaultLargeFileMin, d.map.minimum);
}

TEST(SpaceMapTest, RootListsSplitAtCommasAndSemicolons) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Blanks before an entry are dropped, but those inside or after it stay, as in "D:\b " and "E:\c
  // d". Entries with nothing but blanks are not returned.
  const Case kCases[] = {
      {"", {}},
      {" , ;;\t, ", {}},
      {"C:\\a, D:\\b ;E:\\c d", {"C:\\a", "D:\\b ", "E:\\c d"}},
      {"  x", {"x"}},
  };
  for (const Case& c : kCases) {
    NString out[kMaxScanRoots];
    i32 n = SplitScanRoots(c.text, out, kMaxScanRoots);
    std::vector<std::string> got;
    // The caller owns each returned string, so it is released as soon as its text is copied.
    for (i32 i = 0; i < n; ++i) got.push_back(Text(out[i])), StringRelease(&out[i]);
    EXPECT_EQ(c.want, got) << c.text;
  }
  std::string many;
  for (int i = 0; i < 15; ++i) many += "r" + std::to_string(i) + ",";
  NString out[kMaxScanRoots];
  i32 n = SplitScanRoots(many.c_str(), out, kMaxScanRoots);
  // Of fifteen entries r0 to r14 the last three are left out; the result is the number stored, not
  // the number found.
  EXPECT_EQ(12, n);
  EXPECT_EQ("r11", Text(out[11]));
  for (i32 i = 0; i < n; ++i) StringRelease(&out[i]);
}

TEST(SpaceMapTest, CategoryNamesTranslate) {
  InstallAppStrings();
  SetLanguage(kLangEnglish);
  const char* want[] = {"Video & Media", "Images", "Audio & Music", "Archives & Disk Images", "Documents & Office",
                        "Code & Build", "Other files"};
  for (i32 i = 0; i < kFileCategoryCount; ++i) EXPECT_STREQ(want[i], Translate(FileCategoryName(i)));
  // The checks above do not end the test when they fail, so the language is always put back for
  // later tests.
  SetLanguage(kLangAuto);
}

}  // namespace
