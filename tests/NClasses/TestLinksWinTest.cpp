// test-option: lock:wine-drive-letters
// The host-side helpers that tests share: what one test makes on the host or in the prefix's drive table
// must never be another test's, since the Wine sessions of other test runs share the host and Wine's process
// ids repeat from one session to the next.
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "TestLinks.h"

namespace {

bool Present(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

TEST(TestLinksWinTest, EachSecondVolumeIsANewFolderAndGoesWithItsScope) {
  SecondVolume first('k');
  if (!first.ok()) GTEST_SKIP() << "no second volume";
  HANDLE f = CreateFileW(L"K:\\kept.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  {
    SecondVolume second('q');
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(Present(L"Q:\\kept.txt"));  // a folder of its own, not the first one's
  }
  EXPECT_FALSE(Present(L"Q:\\"));
  EXPECT_TRUE(Present(L"K:\\kept.txt"));  // nothing of the first one's was removed
}

TEST(TestLinksWinTest, TestsMapOnlyTheirOwnLettersAndAMissingDriveIsNoneOfThem) {
  EXPECT_FALSE(MapDriveLetter('m', L"C:\\"));
  std::string missing = MissingDriveRoot();
  ASSERT_EQ(3u, missing.size());
  EXPECT_EQ(nullptr, strchr(kTestDriveLetters, tolower(static_cast<unsigned char>(missing[0]))));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(missing.c_str()));
}

}  // namespace
