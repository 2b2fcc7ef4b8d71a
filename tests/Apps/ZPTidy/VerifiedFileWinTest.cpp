// The deletion and move path attacked the ways a path can lie: a trailing dot or blank, a file link, a
// folder link, a parent swapped after the listing, a path far beyond 260 characters, a locked or
// read-only file, a young file, an occupied target.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NClock.h"
#include "TestLinks.h"
#include "TestText.h"
#include "VerifiedFile.h"

namespace {

std::wstring LongW(const std::string& path) { return L"\\\\?\\" + Wide(path); }
bool Exists(const std::string& path) { return GetFileAttributesW(LongW(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Write(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(LongW(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(h);
  return ok;
}

std::string Read(const std::string& path) {
  HANDLE h = CreateFileW(LongW(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

class VerifiedFileWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = Take(TempDir()) + "zp_vf_" + std::to_string(GetCurrentProcessId());
    RemoveTreeNoFollow(Wide(base_));
    root_ = base_ + "\\rule";
    outside_ = base_ + "\\outside";
    ASSERT_TRUE(CreateDirectoryW(Wide(base_).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Wide(root_).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Wide(outside_).c_str(), nullptr));
    ASSERT_TRUE(Write(outside_ + "\\keep.txt", "outside bytes"));
    VerifiedFolderInit(&folder_);
  }
  void TearDown() override {
    VerifiedFolderRelease(&folder_);
    RemoveTreeNoFollow(Wide(base_));
  }
  bool Open() { return VerifiedFolderOpen(&folder_, root_.c_str()); }

  std::string base_, root_, outside_;
  NVerifiedFolder folder_;
};

// Win32 trims a trailing dot or blank from a name, so "c." names "c". Under Wine even the long form does,
// so such an entry cannot be deleted there; what matters is that its twin is never touched.
TEST_F(VerifiedFileWinTest, ANameEndingInADotOrBlankIsNotItsTwin) {
  ASSERT_TRUE(Write(root_ + "\\c", "c"));
  ASSERT_TRUE(Write(root_ + "\\d", "d"));
  if (!MakeHostFile(Wide(root_), "c.", "c-dot") || !MakeHostFile(Wide(root_), "d ", "d-blank")) {
    GTEST_SKIP() << "no host files";
  }
  ASSERT_TRUE(Open());
  for (const char* name : {"c.", "d "}) {
    NFileActResult r = VerifiedDelete(&folder_, (root_ + "\\" + name).c_str(), kFileActFile, nullptr);
    EXPECT_TRUE(r == kFileActOk || r == kFileActChanged) << name << " " << r;
  }
  EXPECT_EQ("c", Read(root_ + "\\c"));
  EXPECT_EQ("d", Read(root_ + "\\d"));
  // RemoveTree keeps to the same rule.
  ASSERT_TRUE(Write(root_ + "\\e", "e"));
  RemoveTree(root_.c_str());
  EXPECT_FALSE(Exists(root_ + "\\e"));
  EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
}

TEST_F(VerifiedFileWinTest, LinksAreNeverActedThrough) {
  bool fileLink = MakeFileLink(Wide(root_ + "\\flink.txt"), Wide(outside_ + "\\keep.txt"));
  bool dirLink = MakeFolderLink(Wide(root_ + "\\dlink"), Wide(outside_));
  if (!fileLink || !dirLink) GTEST_SKIP() << "no links on this system";
  ASSERT_TRUE(Open());
  NFileActResult r = VerifiedDelete(&folder_, (root_ + "\\flink.txt").c_str(), kFileActFile, nullptr);
  EXPECT_EQ(kFileActChanged, r);
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (root_ + "\\dlink").c_str(), kFileActFile, nullptr));
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (root_ + "\\dlink\\keep.txt").c_str(), kFileActFile, nullptr));
  NVerifiedFolder into;
  VerifiedFolderInit(&into);
  ASSERT_TRUE(VerifiedFolderOpen(&into, base_.c_str()));
  EXPECT_EQ(kFileActChanged, VerifiedMove(&folder_, (root_ + "\\flink.txt").c_str(), &into, "moved.txt", nullptr));
  VerifiedFolderRelease(&into);
  EXPECT_FALSE(Exists(base_ + "\\moved.txt"));
  // Removing the folder link as a link never reaches into it.
  VerifiedDelete(&folder_, (root_ + "\\dlink").c_str(), kFileActLink, nullptr);
  EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));

  // The same for RemoveTree: the tree goes as far as the system can unlink, the link targets stay.
  ASSERT_TRUE(Write(root_ + "\\plain.txt", "p"));
  RemoveTree(root_.c_str());
  EXPECT_FALSE(Exists(root_ + "\\plain.txt"));
  EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
  // A rule folder that is itself a link cannot be opened as a folder to act in.
  NVerifiedFolder linked;
  VerifiedFolderInit(&linked);
  ASSERT_TRUE(MakeFolderLink(Wide(base_ + "\\dlink2"), Wide(outside_)));
  EXPECT_FALSE(VerifiedFolderOpen(&linked, (base_ + "\\dlink2").c_str()));
  VerifiedFolderRelease(&linked);
}

TEST_F(VerifiedFileWinTest, AParentSwappedForALinkAfterTheListingIsRefused) {
  ASSERT_TRUE(CreateDirectoryW(Wide(root_ + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(Write(root_ + "\\sub\\keep.txt", "inside"));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\sub").c_str(), Wide(root_ + "\\sub_old").c_str()));
  if (!MakeFolderLink(Wide(root_ + "\\sub"), Wide(outside_))) GTEST_SKIP() << "no folder links on this system";
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (root_ + "\\sub\\keep.txt").c_str(), kFileActFile, nullptr));
  EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
}

TEST_F(VerifiedFileWinTest, PathsBeyondTheClassicLimitsWork) {
  std::string dir = root_;
  while (dir.size() < 1100) {
    dir += "\\" + std::string(60, 'n');
    ASSERT_TRUE(CreateDirectoryW(LongW(dir).c_str(), nullptr));
  }
  std::string file = dir + "\\f.bin";
  ASSERT_TRUE(Write(file, "deep"));
  ASSERT_TRUE(Open());
  EXPECT_EQ(kFileActOk, VerifiedDelete(&folder_, file.c_str(), kFileActFile, nullptr));
  EXPECT_FALSE(Exists(file));
  // A file link that deep is still told from a file.
  if (MakeFileLink(LongW(dir + "\\link.txt"), Wide(outside_ + "\\keep.txt"))) {
    EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (dir + "\\link.txt").c_str(), kFileActFile, nullptr));
    EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
    RemoveTree(root_.c_str());
    EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
    return;
  }
  EXPECT_TRUE(RemoveTree(root_.c_str()));
  EXPECT_FALSE(Exists(root_));
}

TEST_F(VerifiedFileWinTest, FailureClasses) {
  ASSERT_TRUE(Write(root_ + "\\locked", "l"));
  ASSERT_TRUE(Write(root_ + "\\ro", "r"));
  ASSERT_TRUE(Write(root_ + "\\young", "y"));
  ASSERT_TRUE(CreateDirectoryW(Wide(root_ + "\\dir").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(Wide(root_ + "\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(Open());
  HANDLE held = CreateFileW(Wide(root_ + "\\locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(kFileActLocked, VerifiedDelete(&folder_, (root_ + "\\locked").c_str(), kFileActFile, nullptr));
  CloseHandle(held);
  EXPECT_EQ(kFileActDenied, VerifiedDelete(&folder_, (root_ + "\\ro").c_str(), kFileActFile, nullptr));
  NFileActCheck clear = {0, kFileActClearReadOnly};
  EXPECT_EQ(kFileActOk, VerifiedDelete(&folder_, (root_ + "\\ro").c_str(), kFileActFile, &clear));
  EXPECT_EQ(kFileActGone, VerifiedDelete(&folder_, (root_ + "\\nothing").c_str(), kFileActFile, nullptr));
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (root_ + "\\dir").c_str(), kFileActFile, nullptr));
  NFileActCheck old = {NowUnixSeconds() - 86400, 0};
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (root_ + "\\young").c_str(), kFileActFile, &old));
  EXPECT_EQ(kFileActChanged, VerifiedDelete(&folder_, (outside_ + "\\keep.txt").c_str(), kFileActFile, nullptr));
  EXPECT_TRUE(Exists(root_ + "\\young"));
  EXPECT_TRUE(Exists(root_ + "\\dir"));
  EXPECT_EQ("outside bytes", Read(outside_ + "\\keep.txt"));
}

// The read-only attribute belongs to the file, not to a name: removing a name of a read-only file that
// has another name elsewhere never clears it (where the system can delete the name without touching the
// attribute it does; elsewhere the name stays, denied). A single-named read-only file loses the flag only
// to be deleted.
TEST_F(VerifiedFileWinTest, AttributesOfAFileWithOtherNamesAreNeverChanged) {
  ASSERT_TRUE(Write(outside_ + "\\ro.txt", "shared"));
  ASSERT_TRUE(SetFileAttributesW(Wide(outside_ + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  if (!CreateHardLinkW(Wide(root_ + "\\link.txt").c_str(), Wide(outside_ + "\\ro.txt").c_str(), nullptr)) {
    SetFileAttributesW(Wide(outside_ + "\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "no hard links";
  }
  ASSERT_TRUE(Write(root_ + "\\single.txt", "single"));
  ASSERT_TRUE(SetFileAttributesW(Wide(root_ + "\\single.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(Open());
  NFileActCheck clear = {0, kFileActClearReadOnly, 0};
  NFileActResult r = VerifiedDelete(&folder_, (root_ + "\\link.txt").c_str(), kFileActFile, &clear);
  EXPECT_TRUE(r == kFileActOk || r == kFileActDenied) << r;
  EXPECT_EQ(r == kFileActOk, !Exists(root_ + "\\link.txt"));
  EXPECT_TRUE(GetFileAttributesW(Wide(outside_ + "\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(kFileActOk, VerifiedDelete(&folder_, (root_ + "\\single.txt").c_str(), kFileActFile, &clear));
  // RemoveTree keeps to the same rule.
  RemoveTree(root_.c_str());
  EXPECT_TRUE(GetFileAttributesW(Wide(outside_ + "\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ("shared", Read(outside_ + "\\ro.txt"));
  SetFileAttributesW(Wide(outside_ + "\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(Wide(root_ + "\\link.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(VerifiedFileWinTest, MovesNeverReplace) {
  ASSERT_TRUE(Write(root_ + "\\a", "A"));
  ASSERT_TRUE(Write(base_ + "\\taken", "T"));
  ASSERT_TRUE(Open());
  NVerifiedFolder into;
  VerifiedFolderInit(&into);
  ASSERT_TRUE(VerifiedFolderOpen(&into, base_.c_str()));
  EXPECT_EQ(kFileActOther, VerifiedMove(&folder_, (root_ + "\\a").c_str(), &into, "taken", nullptr));
  EXPECT_EQ("A", Read(root_ + "\\a"));
  EXPECT_EQ("T", Read(base_ + "\\taken"));
  EXPECT_EQ(kFileActOk, VerifiedMove(&folder_, (root_ + "\\a").c_str(), &into, "a.bin", nullptr));
  VerifiedFolderRelease(&into);
  EXPECT_EQ("A", Read(base_ + "\\a.bin"));
  EXPECT_FALSE(Exists(root_ + "\\a"));
}

}  // namespace
