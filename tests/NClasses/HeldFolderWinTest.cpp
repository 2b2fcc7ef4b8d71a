// The framework's held folder as a caller's policy shapes it: a folder on a share or removable media
// refused where a local fixed disk is asked for (Wine shows only fixed disks, so the system's answer is
// given by a stand-in), and a judge that refuses a path before anything is opened. And the one check of
// every entry opened below a held folder: Wine opens through its links, so a reparse point on the handle
// (a link, or a cloud placeholder where the caller takes one) is shown by stand-ins.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ImportPatch.h"
#include "NClasses/NHeldFolder.h"
#include "TempTree.h"
#include "TestLinks.h"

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

  std::string noDrive = MissingDriveRoot();
  ASSERT_FALSE(noDrive.empty());
  noDrive += "x";
  for (const std::string& missing : {tree.Path("gone"), tree.Path("gone/x"), noDrive}) {
    u32 error = HeldFolderOpenOwn(&own, missing.c_str());
    EXPECT_TRUE(error == kFileAtNotFound || error == kFileAtPathNotFound) << missing << " " << error;
    EXPECT_EQ(-1, own.handle.value);
    HeldFolderRelease(&own);
  }
}

// Entries whose names start with "rp" are reparse points with the tag g_tag to the code under test.
using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using TagFn = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
QueryFn g_query = nullptr;
TagFn g_tagInfo = nullptr;
DWORD g_tag = 0;
int g_marked = 0;

bool Marked(const FILE_ALL_INFORMATION* all) {
  const WCHAR* name = all->NameInformation.FileName;
  ULONG n = all->NameInformation.FileNameLength / sizeof(WCHAR);
  ULONG last = 0;
  for (ULONG i = 0; i < n; ++i)
    if (name[i] == L'\\') last = i + 1;
  return n >= last + 2 && name[last] == L'r' && name[last + 1] == L'p';
}

NTSTATUS NTAPI QueryStandIn(HANDLE h, PIO_STATUS_BLOCK io, PVOID out, ULONG length, FILE_INFORMATION_CLASS cls) {
  NTSTATUS status = g_query(h, io, out, length, cls);
  FILE_ALL_INFORMATION* all = static_cast<FILE_ALL_INFORMATION*>(out);
  if (status >= 0 && cls == static_cast<FILE_INFORMATION_CLASS>(18) && Marked(all)) {
    all->BasicInformation.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    ++g_marked;
  }
  return status;
}

BOOL WINAPI TagStandIn(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID out, DWORD size) {
  BOOL ok = g_tagInfo(h, cls, out, size);
  if (ok && cls == FileAttributeTagInfo) static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out)->ReparseTag = g_tag;
  return ok;
}

class ReparseAnswer {
 public:
  ReparseAnswer() {
    g_query = reinterpret_cast<QueryFn>(
        PatchImportOrAbort("ntdll.dll", "NtQueryInformationFile", reinterpret_cast<void*>(QueryStandIn)));
    g_tagInfo = reinterpret_cast<TagFn>(
        PatchImportOrAbort("kernel32.dll", "GetFileInformationByHandleEx", reinterpret_cast<void*>(TagStandIn)));
  }
  ~ReparseAnswer() {
    PatchImport("ntdll.dll", "NtQueryInformationFile", reinterpret_cast<void*>(g_query));
    PatchImport("kernel32.dll", "GetFileInformationByHandleEx", reinterpret_cast<void*>(g_tagInfo));
  }
};

constexpr DWORD kSymlinkTag = 0xA000000C;  // a name surrogate: it leads elsewhere
constexpr DWORD kCloudTag = 0x9000001A;    // a placeholder: names nothing else

// Every open below a held folder (a named or listed sub-folder, a level of a walk, the folder a walk
// ends at, a file, a query) refuses a reparse point, takes a placeholder folder only where the caller
// says so, and takes a listed sub-folder only when it is the very entry the listing showed.
TEST(HeldFolderWinTest, EveryOpenBelowAHeldFolderIsCheckedOneWay) {
  TempTree tree;
  ASSERT_TRUE(tree.ok() && tree.MakeDir("a") && tree.MakeDir("a/rpdir") && tree.MakeDir("a/rpdir/in") &&
              tree.WriteFile("a/rpfile.txt", "x") && tree.MakeDir("a/plain"));
  NHeldFolder root;
  HeldFolderInit(&root);
  ASSERT_EQ(0u, HeldFolderOpenOwn(&root, tree.Path("a").c_str()));
  ReparseAnswer answer;
  auto named = [&](const char* name, u32 flags) {
    NHeldFolder f;
    HeldFolderInit(&f);
    u32 e = HeldFolderOpenNamed(&f, &root, name, flags);
    HeldFolderRelease(&f);
    return e;
  };
  auto folder = [&](const char* relative, u32 flags) {
    NHeldFolder f;
    HeldFolderInit(&f);
    u32 e = HeldFolderOpenFolder(&root, relative, flags, &f);
    HeldFolderRelease(&f);
    return e;
  };
  auto read = [&](const char* relative) {
    NByteArray b = BytesEmpty();
    u32 e = HeldFolderReadFile(&root, relative, 100, &b);
    BytesRelease(&b);
    return e;
  };
  auto query = [&](const char* relative) {
    NFileAtInfo info;
    return HeldFolderQuery(&root, relative, &info);
  };
  const u32 kChanged = kHeldFolderChanged, kPlaceholders = kHeldFolderPlaceholders;
  struct Case {
    const char* what;
    DWORD tag;
    std::function<u32()> run;
    u32 want;
  };
  const Case kCases[] = {
      {"link: named", kSymlinkTag, [&] { return named("rpdir", kPlaceholders); }, kChanged},
      {"link: folder", kSymlinkTag, [&] { return folder("rpdir", kPlaceholders); }, kChanged},
      {"link: on the way", kSymlinkTag, [&] { return folder("rpdir\\in", kPlaceholders); }, kChanged},
      {"link: file", kSymlinkTag, [&] { return read("rpfile.txt"); }, kChanged},
      {"link: query", kSymlinkTag, [&] { return query("rpfile.txt"); }, kChanged},
      {"placeholder not asked for", kCloudTag, [&] { return named("rpdir", 0); }, kChanged},
      {"placeholder on the way not asked for", kCloudTag, [&] { return folder("rpdir\\in", 0); }, kChanged},
      {"placeholder file", kCloudTag, [&] { return read("rpfile.txt"); }, kChanged},
      {"placeholder asked for", kCloudTag, [&] { return named("rpdir", kPlaceholders); }, 0u},
      {"placeholder on the way asked for", kCloudTag, [&] { return folder("rpdir\\in", kPlaceholders); }, 0u},
      {"plain", kSymlinkTag, [&] { return folder("plain", 0); }, 0u},
  };
  for (const Case& c : kCases) {
    g_tag = c.tag;
    g_marked = 0;
    EXPECT_EQ(c.want, c.run()) << c.what;
    EXPECT_EQ(std::string(c.what) == "plain" ? 0 : 1, g_marked > 0 ? 1 : 0) << c.what;  // the stand-in was asked
  }

  // A listed sub-folder: the entry the listing showed, not another that took its name since.
  NFileAtEntry listed;
  NString found = StringNull();
  ASSERT_EQ(0u, HeldFolderFind(&root, "plain", &listed, &found));
  NHeldFolder child;
  HeldFolderInit(&child);
  EXPECT_EQ(0u, HeldFolderOpenChild(&child, &root, &listed, 0));
  EXPECT_EQ(tree.Path("a/plain"), std::string(StringData(&child.path)));
  listed.index += 1;
  EXPECT_EQ(kChanged, HeldFolderOpenChild(&child, &root, &listed, 0));
  EXPECT_EQ(-1, child.handle.value);
  HeldFolderRelease(&child);
  StringRelease(&found);
  HeldFolderRelease(&root);
}

}  // namespace
