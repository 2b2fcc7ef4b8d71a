// The text rules of the user's and the machine's folders: the profile path as the system stores it, and
// what lies inside a folder; and a source that answers for the system, whose user folders outside the
// profile folder are refused.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NFileAt.h"
#include "NClasses/NKnownFolders.h"
#include "TestFolderWorld.h"
#include "TestText.h"

namespace {

TEST(KnownFoldersTest, TheProfilePathTakesOnlyTheSystemsOwnVariables) {
  struct Case {
    const char* stored;
    const char* want;
  };
  static const Case kCases[] = {
      {"%SystemDrive%\\Users\\me", "C:\\Users\\me"},
      {"%systemroot%\\ServiceProfiles\\LocalService", "C:\\Windows\\ServiceProfiles\\LocalService"},
      {"%WINDIR%\\x\\", "C:\\Windows\\x"},
      {"C:\\Users\\me", "C:\\Users\\me"},
      {"%USERPROFILE%\\x", ""},  // any other variable leaves it empty
      {"%SystemDrive", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(ExpandProfilePath(c.stored, "C:\\Windows"))) << c.stored;
  EXPECT_EQ("", Take(ExpandProfilePath("C:\\x", "")));
}

TEST(KnownFoldersTest, WhatLiesStrictlyInsideAFolder) {
  EXPECT_EQ("AppData\\Local", Take(PathInsideFolder("C:\\Users\\me", "c:/users/ME/AppData/Local/")));
  EXPECT_EQ("", Take(PathInsideFolder("C:\\Users\\me", "C:\\Users\\me")));
  EXPECT_EQ("", Take(PathInsideFolder("C:\\Users\\me", "C:\\Users\\me2\\AppData")));
  EXPECT_EQ("", Take(PathInsideFolder("C:\\Users\\me", "C:\\Users")));
  EXPECT_EQ("x", Take(PathInsideFolder("C:\\Users\\me\\", "C:\\Users\\me\\x")));
  for (const char* climbing : {"C:\\Users\\me\\..\\other", "C:\\Users\\me\\a\\..\\..\\x", "C:\\Users\\me\\.\\x",
                               "C:\\Users\\me\\a\\\\b"})
    EXPECT_EQ("", Take(PathInsideFolder("C:\\Users\\me", climbing))) << climbing;
}

TEST(KnownFoldersTest, UserFoldersOnlyInsideTheProfile) {
  TestFolderAnswers a;
  a.folder[kKnownWindows] = "C:\\Windows";
  a.folder[kKnownProfile] = "C:\\Users\\me";
  a.folder[kKnownLocalAppData] = "C:\\Users\\me\\AppData\\Local";
  a.folder[kKnownRoamingAppData] = "C:\\Windows\\System32";
  a.folder[kKnownDesktop] = "C:\\Users\\me2\\Desktop";
  TestFolderWorld world(a);
  NString out = StringNull();
  EXPECT_EQ(0u, KnownFolderPath(kKnownWindows, &out));
  EXPECT_EQ("C:\\Windows", Take(out));
  EXPECT_EQ(kKnownFolderOutsideProfile, KnownFolderPath(kKnownRoamingAppData, &out));
  EXPECT_EQ("C:\\Windows\\System32", Take(out));  // named, to be shown with the refusal
  EXPECT_EQ(kKnownFolderOutsideProfile, KnownFolderPath(kKnownDesktop, &out));
  StringRelease(&out);
  EXPECT_EQ("", Take(KnownFolderText(kKnownDesktop)));
  EXPECT_EQ(kFileAtNotFound, KnownFolderPath(kKnownDownloads, &out));  // no answer
  StringRelease(&out);
  world.Set(kKnownProfile, "");
  EXPECT_EQ(kKnownFolderNoProfile, KnownFolderPath(kKnownLocalAppData, &out));
  StringRelease(&out);
}

}  // namespace
