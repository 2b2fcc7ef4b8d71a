// The gate against a tree built on the real system: spellings of protected folders and links that lead
// into them must all be refused; a plain drive path with the reason that names what it really is. A
// second drive letter is a link in the prefix, seen by every process of it.
// test-option: lock:wine-drive-letters
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <shlobj.h>

#include "GatePath.h"
#include "LongPathName.h"
#include "ProcessToken.h"
#include "RecycleBin.h"
#include "RegistryFixture.h"
#include "SafetyGate.h"
#include "NClasses/NAllocator.h"
#include "NClasses/NFileAt.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRuntime.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

std::string Expand(const char* text) {
  char buffer[2048];
  DWORD n = ExpandEnvironmentStringsA(text, buffer, sizeof(buffer));
  return n > 0 && n <= sizeof(buffer) ? std::string(buffer) : std::string();
}

std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

std::string Slashes(std::string s) {
  for (char& c : s) c = c == '\\' ? '/' : c;
  return s;
}

class SafetyGateWinTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_ = Expand("%TEMP%") + "\\zp_gate_" + std::to_string(GetCurrentProcessId());
    RemoveTreeNoFollow(Wide(tree_));
    ASSERT_TRUE(CreateDirectoryW(Wide(tree_).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Wide(tree_ + "\\plain").c_str(), nullptr));
  }
  void TearDown() override { RemoveTreeNoFollow(Wide(tree_)); }

  // A link in the tree to target; the test is skipped when the system cannot make one.
  std::string Link(const char* name, const std::string& target) {
    std::string link = tree_ + "\\" + name;
    if (!MakeFolderLink(Wide(link), Wide(target))) return std::string();
    return link;
  }

  std::string tree_;
};

TEST_F(SafetyGateWinTest, ProtectedPlacesAreRefusedInEverySpelling) {
  const std::string windows = Expand("%SystemRoot%");
  const std::string system32 = windows + "\\System32";
  const std::string drive = Expand("%SystemDrive%");
  ASSERT_EQ(2u, drive.size());
  ASSERT_FALSE(windows.empty());

  std::string toSystem32 = Link("to_system32", system32);
  std::string toWindows = Link("to_windows", windows);
  std::string toDrive = Link("to_drive", drive + "\\");
  std::string toPrograms = Link("to_programs", Expand("%ProgramFiles%"));
  if (toSystem32.empty() || toWindows.empty() || toDrive.empty() || toPrograms.empty()) {
    GTEST_SKIP() << "no folder links on this system: " << toSystem32 << "|" << toWindows << "|" << toDrive << "|" << toPrograms;
  }

  struct Case {
    std::string path;
    const char* reason;  // "" = allowed
    bool trash;          // judged by the Recycle Bin rules after the gate
  };
  std::vector<Case> cases = {
      {system32 + ".", kGateInsideSystem, false},
      {system32 + "..", kGateDotDot, false},
      {system32 + " ", kGateInsideSystem, false},
      {system32 + " . .", kGateInsideSystem, false},
      {windows + "\\\\System32", kGateInsideSystem, false},
      {Slashes(system32), kGateInsideSystem, false},
      {Upper(system32) + "\\DRIVERS", kGateInsideSystem, false},
      {"\\\\?\\" + system32, kGateNotDrivePath, false},
      {"\\\\?\\" + windows, kGateNotDrivePath, false},
      {windows + "\\Temp\\..\\System32", kGateDotDot, false},
      {tree_ + "\\..\\..\\..\\..\\..\\" + windows.substr(3) + "\\System32", kGateDotDot, false},
      {"%SystemRoot%\\System32", kGateUnexpanded, false},
      {drive, kGateVolumeRootLike, false},
      {drive + "\\", kGateVolumeRootLike, false},
      {drive + "/", kGateVolumeRootLike, false},
      {drive + "\\\\\\", kGateVolumeRootLike, false},
      {drive + "\\.", kGateVolumeRootLike, false},
      {"\\\\?\\" + drive + "\\", kGateNotDrivePath, false},
      {toSystem32, kGateInsideSystem, false},
      {toSystem32 + "\\drivers", kGateInsideSystem, false},
      {toSystem32 + ".\\drivers", kGateInsideSystem, false},
      {Upper(toSystem32) + "\\", kGateInsideSystem, false},
      {toWindows, kGateProtectedRoot, false},
      {toWindows + "\\System32", kGateInsideSystem, false},
      {toWindows + "\\SYSWOW64\\x", kGateInsideSystem, false},
      {toDrive, kGateVolumeRootLike, false},
      {toDrive + "\\" + windows.substr(3), kGateProtectedRoot, false},
      {toPrograms + "\\App", kTrashProgramFolder, true},
      {system32 + "x", "", false},
      {windows + "\\Temp", "", false},
      {tree_ + "\\plain", "", false},
      {tree_ + "\\plain", "", true},
  };
  // The protected roots themselves, as the environment names them on this system.
  const char* const roots[] = {"%SystemRoot%", "%windir%",       "%ProgramFiles%", "%ProgramFiles(x86)%",
                               "%ProgramData%", "%USERPROFILE%", "%LOCALAPPDATA%", "%APPDATA%"};
  for (const char* root : roots) {
    std::string expanded = Expand(root);
    if (expanded.find('%') != std::string::npos) continue;
    cases.push_back({expanded, kGateProtectedRoot, false});
    cases.push_back({expanded + ".", kGateProtectedRoot, false});
    cases.push_back({Upper(expanded) + "\\\\", kGateProtectedRoot, false});
  }

  for (const Case& c : cases) {
    const char* why = "";
    bool refused = !CheckCleanTarget(c.path.c_str(), &why);
    if (!refused && c.trash) refused = CheckTrashTarget(c.path.c_str(), &why);
    EXPECT_EQ(std::string(c.reason), refused ? std::string(why) : std::string()) << c.path;
  }
}

TEST_F(SafetyGateWinTest, LongPathFormKeepsTheMissingTail) {
  // The existing part takes its name as the system stores it; the rest stays as written.
  std::string input = " " + Slashes(tree_) + "/PLAIN/Not Yet/x/ \r\n";
  NString path = StringFromCStr(input.c_str());
  NString normalized = NormalizeLongPath(&path);
  EXPECT_EQ(tree_ + "\\plain\\Not Yet\\x", std::string(StringData(&normalized)));
  StringRelease(&normalized);
  StringRelease(&path);
}

// Protected rows are taken from the system as well as from the environment, and compared in their
// on-disk form: an unset variable or another drive letter for the same folder passes nothing.
TEST_F(SafetyGateWinTest, ProtectionHoldsWithoutVariablesAndOnAnotherDrive) {
  const std::string windows = Expand("%SystemRoot%");
  const std::string profile = Expand("%USERPROFILE%");
  ASSERT_FALSE(windows.empty());
  const wchar_t* const names[] = {L"SystemRoot", L"windir", L"ProgramFiles", L"USERPROFILE", L"APPDATA"};
  std::wstring saved[5];
  for (int i = 0; i < 5; ++i) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(names[i], value, 1024);
    saved[i] = std::wstring(value, n < 1024 ? n : 0);
    SetEnvironmentVariableW(names[i], nullptr);
  }
  const char* why = nullptr;
  EXPECT_FALSE(CheckCleanTarget((windows + "\\System32\\drivers").c_str(), &why));
  EXPECT_STREQ(kGateInsideSystem, why);
  EXPECT_FALSE(CheckCleanTarget(windows.c_str(), &why));
  EXPECT_FALSE(CheckCleanTarget(profile.c_str(), &why));
  for (int i = 0; i < 5; ++i) SetEnvironmentVariableW(names[i], saved[i].empty() ? nullptr : saved[i].c_str());

  std::string tooLong = tree_ + "\\" + std::string(32767, 'a');
  EXPECT_FALSE(CheckCleanTarget(tooLong.c_str(), &why));
  EXPECT_STREQ(kGatePathTooLong, why);

  if (!MapDriveLetter('y', Wide(windows.substr(0, 3)))) GTEST_SKIP() << "no second drive letter";
  std::string other = "Y:" + windows.substr(2) + "\\System32\\drivers";
  bool allowed = CheckCleanTarget(other.c_str(), &why);
  MapDriveLetter('y', std::wstring());
  EXPECT_FALSE(allowed) << other;
}

// A folder inside another user's profile (as the system records the profiles) is that user's alone,
// whatever act asks for it: the gate refuses it in any spelling and through a link, and refuses the
// profile itself and the folder holding the profiles; this user's own entry, a service account's
// profile and the rest of the profiles folder are judged as before. The page's trash, which runs the
// gate first, moves nothing of it.
TEST_F(SafetyGateWinTest, AnotherUsersProfileIsRefusedForEveryAct) {
  RegistryFixture registry;
  ASSERT_TRUE(registry.ok());
  const std::wstring list = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  const std::string users = tree_ + "\\Users";
  const std::string bob = users + "\\bob";
  const std::string mine = tree_ + "\\mine";
  const std::string service = tree_ + "\\service";
  for (const std::string& folder : {bob + "\\Documents", users + "\\Public\\Shared", mine + "\\x", service + "\\x"}) {
    ASSERT_TRUE(SHCreateDirectoryExW(nullptr, Wide(folder).c_str(), nullptr) == ERROR_SUCCESS) << folder;
  }
  NString ownSid = ProcessUserSidText();
  ASSERT_GT(StringLength(&ownSid), 0);
  std::wstring own = Wide(StringData(&ownSid));
  StringRelease(&ownSid);
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, list, L"ProfilesDirectory", Wide(users), REG_EXPAND_SZ));
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, list + L"\\S-1-5-21-7-7-7-1001", L"ProfileImagePath",
                                         Wide(bob), REG_EXPAND_SZ));
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, list + L"\\" + own, L"ProfileImagePath", Wide(mine)));
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, list + L"\\S-1-5-20", L"ProfileImagePath", Wide(service)));
  const std::string link = Link("tobob", bob + "\\Documents");
  ASSERT_FALSE(link.empty());
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case kCases[] = {
      {bob + "\\Documents\\report.txt", false},
      {bob + "\\Documents", false},
      {bob, false},
      {Slashes(Upper(bob)) + "/documents/", false},
      {link + "\\report.txt", false},
      {users, false},
      {users + "\\Public\\Shared", true},
      {mine + "\\x", true},
      {service + "\\x", true},
  };
  for (const Case& c : kCases) {
    const char* why = nullptr;
    EXPECT_EQ(c.allowed, CheckCleanTarget(c.path.c_str(), &why)) << c.path << " " << (why ? why : "");
    if (!c.allowed) {
      EXPECT_STREQ(kGateOtherProfile, why) << c.path;
    }
  }
  // A drive letter on the profile: nothing in the text says whose folder it is, what it is does.
  if (MapDriveLetter('y', Wide(bob))) {
    const char* why = nullptr;
    bool allowed = CheckCleanTarget("Y:\\Documents", &why);
    MapDriveLetter('y', std::wstring());
    WaitForFinalLetter(Wide(bob), static_cast<wchar_t>(bob[0]));
    EXPECT_FALSE(allowed);
    EXPECT_STREQ(kGateOtherProfile, why);
  } else {
    ADD_FAILURE() << "no second drive letter";
  }
  std::string args = "{\"paths\":[\"" + Slashes(bob + "\\Documents") + "\"]}";
  std::string reply = Take(TrashPaths(args.c_str()));
  EXPECT_NE(std::string::npos, reply.find("\"ok\":false,\"bytes\":0,\"why\":\"目标位于其他用户的配置文件夹内\"")) << reply;
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Wide(bob + "\\Documents").c_str()));
}

// The folders of a judged path are held and compared by index first, their volume asked only when an
// index matches: the match is still the whole identity, so the same index on another volume is another
// folder, and the volume once asked answers every later comparison.
TEST_F(SafetyGateWinTest, AHeldFolderIsItsWholeIdentity) {
  const std::string plainPath = tree_ + "\\plain";
  NFileIdentity plain = {}, tree = {};
  ASSERT_TRUE(GatePathIdentity(plainPath.c_str(), &plain));
  ASSERT_TRUE(GatePathIdentity(tree_.c_str(), &tree));
  NGatePathOpened opened;
  ASSERT_TRUE(GatePathOpen(plainPath.c_str(), &opened));
  const NFileIdentity elsewhere = {plain.volume + 1, plain.index};
  EXPECT_FALSE(GatePathOpenedIs(&opened, &tree));
  EXPECT_FALSE(GatePathOpenedIs(&opened, &elsewhere));
  EXPECT_TRUE(GatePathOpenedIs(&opened, &plain));
  GatePathOpenedClose(&opened);
  EXPECT_FALSE(GatePathOpen((plainPath + "\\missing").c_str(), &opened));
}

// An allocator that refuses one size of request and hands every other to the allocator it stands in for.
struct RefusingOneSize {
  NAllocator base;
  NAllocator* real;
  u64 refused;
  int refusals;
};
void* RefuseOneAllocate(NAllocator* self, u64 n) {
  RefusingOneSize* r = reinterpret_cast<RefusingOneSize*>(self);
  if (n != r->refused) return r->real->ops->Allocate(r->real, n);
  ++r->refusals;
  return nullptr;
}
void* RefuseOneReallocate(NAllocator* self, void* block, u64 n) {
  RefusingOneSize* r = reinterpret_cast<RefusingOneSize*>(self);
  return n == r->refused ? nullptr : r->real->ops->Reallocate(r->real, block, n);
}
void* RefuseOneZeroed(NAllocator* self, i32 count, u64 size) {
  RefusingOneSize* r = reinterpret_cast<RefusingOneSize*>(self);
  return static_cast<u64>(count) * size == r->refused ? nullptr : r->real->ops->AllocateZeroed(r->real, count, size);
}
void RefuseOneFree(NAllocator* self, void* block) {
  RefusingOneSize* r = reinterpret_cast<RefusingOneSize*>(self);
  r->real->ops->Free(r->real, block);
}
const NAllocatorOps kRefuseOneOps = {AllocatorBaseDestroy, RefuseOneAllocate, RefuseOneReallocate, RefuseOneZeroed,
                                     RefuseOneFree,        AllocatorAlignedAllocate, AllocatorAlignedFree};

// What a folder is (its identity and those of the folders above it) is the last of the gate's checks:
// when memory for those identities cannot be had, the path is refused as one that could not be judged,
// not let through on the checks that ran.
TEST_F(SafetyGateWinTest, IdentitiesThatCannotBeTakenRefuse) {
  std::string path = tree_ + "\\plain";
  for (int i = 0; i < 40; ++i) path += "\\deep";
  const char* why = nullptr;
  EXPECT_TRUE(CheckCleanTarget(path.c_str(), &why)) << why;
  // The path and each folder above it, held while they are compared: one record per level.
  i32 levels = 1;
  for (char c : path) levels += c == '\\';
  NAllocator** arenas = RuntimeArenas();
  RefusingOneSize refusing = {{&kRefuseOneOps}, arenas[1], sizeof(NGatePathOpened) * static_cast<u64>(levels) + 16, 0};
  u32 savedArena = ThreadArena();
  arenas[1] = &refusing.base;
  SetThreadArena(1);
  why = nullptr;
  bool allowed = CheckCleanTarget(path.c_str(), &why);
  SetThreadArena(savedArena);
  arenas[1] = refusing.real;
  EXPECT_GT(refusing.refusals, 0);
  EXPECT_FALSE(allowed);
  EXPECT_STREQ(kGateUnjudged, why);
}

}  // namespace
