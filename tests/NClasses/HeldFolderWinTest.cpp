// The framework's held folder as a caller's policy shapes it: a folder on a share or removable media
// refused where a local fixed disk is asked for (Wine shows only fixed disks, so the system's answer is
// given by a stand-in), and a judge that refuses a path before anything is opened.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>

#include "ImportPatch.h"
#include "NClasses/NHeldFolder.h"
#include "TempTree.h"

namespace {

struct DeviceInformation {
  DWORD deviceType;
  ULONG characteristics;
};

// What the stand-in answers for the device a handle lies on, and how often it was asked.
DWORD g_deviceType = 0;
ULONG g_characteristics = 0;
int g_asked = 0;

NTSTATUS NTAPI DeviceStandIn(HANDLE, PIO_STATUS_BLOCK, PVOID out, ULONG length, FS_INFORMATION_CLASS cls) {
  ++g_asked;
  if (cls != static_cast<FS_INFORMATION_CLASS>(4) || length < sizeof(DeviceInformation)) return -1;
  *static_cast<DeviceInformation*>(out) = {g_deviceType, g_characteristics};
  return 0;
}

class DeviceAnswer {
 public:
  DeviceAnswer() { old_ = PatchImport("ntdll.dll", "NtQueryVolumeInformationFile", reinterpret_cast<void*>(DeviceStandIn)); }
  ~DeviceAnswer() {
    if (old_) PatchImport("ntdll.dll", "NtQueryVolumeInformationFile", old_);
  }
  bool ok() const { return old_ != nullptr; }

 private:
  void* old_;
};

TEST(HeldFolderWinTest, OnlyALocalFixedDiskWhereThePolicyAsksForOne) {
  TempTree tree;
  ASSERT_TRUE(tree.ok() && tree.MakeDir("a"));
  DeviceAnswer answer;
  ASSERT_TRUE(answer.ok());
  struct Case {
    const char* what;
    DWORD type;
    ULONG characteristics;
    bool local;
  };
  static const Case kCases[] = {
      {"fixed disk", 0x7, 0, true},
      {"disk file system", 0x8, 0, true},
      {"network share", 0x14, 0x10, false},
      {"remote disk", 0x7, 0x10, false},
      {"removable disk", 0x7, 0x1, false},
      {"cd-rom", 0x2, 0, false},
  };
  const NHeldFolderPolicy localOnly = {kHeldFolderLocalFixed, nullptr, nullptr};
  for (const Case& c : kCases) {
    g_deviceType = c.type;
    g_characteristics = c.characteristics;
    g_asked = 0;
    NHeldFolder folder;
    HeldFolderInit(&folder);
    EXPECT_EQ(c.local ? 0u : static_cast<u32>(kHeldFolderNotLocal),
              HeldFolderOpenPath(&folder, tree.Path("a").c_str(), &localOnly))
        << c.what;
    EXPECT_EQ(c.local, folder.handle.value != -1) << c.what;  // nothing kept on a refusal
    HeldFolderRelease(&folder);
    EXPECT_GE(g_asked, 1) << c.what;
    // A caller that does not ask is not refused; the program's own folders always ask.
    EXPECT_EQ(0u, HeldFolderOpenPath(&folder, tree.Path("a").c_str(), nullptr)) << c.what;
    HeldFolderRelease(&folder);
    NHeldFolder root;
    HeldFolderInit(&root);
    EXPECT_EQ(c.local ? 0u : static_cast<u32>(kHeldFolderNotLocal), HeldFolderOpenOwn(&root, tree.Path("a").c_str()))
        << c.what;
    HeldFolderRelease(&root);
  }
}

bool RefuseAll(const char* path, void* user) {
  *static_cast<std::string*>(user) = path;
  return false;
}

TEST(HeldFolderWinTest, AJudgeRefusesBeforeAnythingIsOpened) {
  TempTree tree;
  ASSERT_TRUE(tree.ok() && tree.MakeDir("a"));
  std::string asked;
  const NHeldFolderPolicy gated = {kHeldFolderCreate, RefuseAll, &asked};
  NHeldFolder folder;
  HeldFolderInit(&folder);
  EXPECT_EQ(static_cast<u32>(kHeldFolderRefused), HeldFolderOpenPath(&folder, tree.Path("a/new").c_str(), &gated));
  EXPECT_EQ(tree.Path("a/new"), asked);
  EXPECT_EQ(-1, folder.handle.value);
  EXPECT_FALSE(tree.Exists("a/new"));  // the refused level was not created either
  HeldFolderRelease(&folder);
}

// The program's own folders are held: while one is open, nobody renames it or a folder it was reached
// through below it, so a link cannot be swapped in under an open folder. A level that is not there stays
// "not found" (no drive, no folder), never a link refusal.
TEST(HeldFolderWinTest, AnOwnFolderIsHeldAndAMissingLevelIsNotFound) {
  TempTree tree;
  ASSERT_TRUE(tree.ok() && tree.MakeDir("a") && tree.MakeDir("a/b"));
  NHeldFolder own, below;
  HeldFolderInit(&own);
  HeldFolderInit(&below);
  ASSERT_EQ(0u, HeldFolderOpenOwn(&own, tree.Path("a").c_str()));
  ASSERT_EQ(0u, HeldFolderOpenFolder(&own, "b", 0, &below));
  EXPECT_FALSE(MoveFileExA(tree.Path("a").c_str(), tree.Path("a2").c_str(), 0));
  EXPECT_FALSE(MoveFileExA(tree.Path("a/b").c_str(), tree.Path("a/c").c_str(), 0));
  EXPECT_TRUE(tree.Exists("a/b"));
  HeldFolderRelease(&below);
  HeldFolderRelease(&own);
  EXPECT_TRUE(MoveFileExA(tree.Path("a/b").c_str(), tree.Path("a/c").c_str(), 0));  // free once let go

  std::string noDrive;
  DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter > 'D' && noDrive.empty(); --letter) {
    if (!(drives & (1u << (letter - 'A')))) noDrive = std::string(1, letter) + ":\\x";
  }
  ASSERT_FALSE(noDrive.empty());
  for (const std::string& missing : {tree.Path("gone"), tree.Path("gone/x"), noDrive}) {
    u32 error = HeldFolderOpenOwn(&own, missing.c_str());
    EXPECT_TRUE(error == kFileAtNotFound || error == kFileAtPathNotFound) << missing << " " << error;
    EXPECT_EQ(-1, own.handle.value);
    HeldFolderRelease(&own);
  }
}

}  // namespace
