/*
 * Checks drive listing, volume lookup and wide-string conversion against the running system. The
 * system drive's root ties the first two together: it has to turn up in the list as a fixed drive
 * and be the root found for the Windows folder.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DriveInfo.h"
#include "TestText.h"

namespace {

TEST(DriveInfoWinTest, DrivesAndTheSystemVolume) {
  NDriveInfo drives[26];
  u32 n = ListDrives(drives, 26);
  ASSERT_GE(n, 1u);
  std::string system = Take(SystemDriveRoot());
  ASSERT_EQ(3u, system.size());
  EXPECT_EQ(":\\", system.substr(1));
  bool found = false;
  for (u32 i = 0; i < n; ++i) {
    EXPECT_EQ(3u, strlen(drives[i].root)) << drives[i].root;
    if (i > 0) {
      EXPECT_LT(drives[i - 1].root[0], drives[i].root[0]);  // drive-letter order
    }
    if (system == drives[i].root) {
      found = true;
      EXPECT_EQ(kDriveFixed, drives[i].type);
      EXPECT_GT(drives[i].total, 0u);
      EXPECT_GE(drives[i].total, drives[i].totalFree);
    }
  }
  EXPECT_TRUE(found);
  // Room for one entry gives 1, so the count is bounded by the capacity passed in.
  EXPECT_EQ(1u, ListDrives(drives, 1));

  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  NDriveInfo volume;
  ASSERT_TRUE(VolumeInfoForPath((std::string(windows) + "\\System32").c_str(), &volume));
  EXPECT_EQ(system, volume.root);
  EXPECT_FALSE(VolumeInfoForPath("", &volume));
  EXPECT_FALSE(VolumeInfoForPath(nullptr, &volume));
}

TEST(DriveInfoWinTest, WideToString) {
  EXPECT_EQ("", Take(WideToString(nullptr)));
  EXPECT_EQ("", Take(WideToString(u"")));
  // The two CJK characters take three UTF-8 bytes each.
  EXPECT_EQ("C:\\\xe6\x95\xb0\xe6\x8d\xae", Take(WideToString(u"C:\\\u6570\u636e")));
}

}  // namespace
