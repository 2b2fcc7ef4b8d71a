// Startup items read from an exact registry written by the test and from the real Startup folder, which
// is the user's one folder for every process of the prefix (and "desktop.ini" a name the test needs).
// test-option: lock:user-startup-folder
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "NClasses/NWideText.h"
#include "RegistryFixture.h"
#include "StartupItems.h"
#include "TestText.h"

namespace {

// Writes startup entries into the registry and the Startup folder, enumerates them and checks what
// is reported. EnumStartupItems passes each item to Collect, which copies it into a Seen record,
// and Find then looks records up by name. The state of an entry lives under a separate approval
// key, in a value with the same name as the entry, so the tests write both sides before they
// enumerate.
const wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunWow[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunOnce[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Ends in a backslash because the tests append Run, Run32 or StartupFolder to it.
const wchar_t kApproved[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

struct Seen {
  std::string name, command, image, location;
  int source, machine, enabled;
};

// Copies every text into the record, so the checks do not depend on the item after the callback
// returns.
bool Collect(const NStartupItem* item, void* user) {
  auto* seen = static_cast<std::vector<Seen>*>(user);
  seen->push_back({StringData(&item->name), StringData(&item->command), StringData(&item->image),
                   StringData(&item->location), item->source, item->machine, item->enabled});
  return true;
}

// The optional count is the enumerator's own result, kept apart from the number of callbacks so
// that the two can be compared.
std::vector<Seen> Enumerate(u32* count = nullptr) {
  std::vector<Seen> seen;
  u32 n = EnumStartupItems(Collect, &seen);
  if (count) *count = n;
  return seen;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged;
// null means the name was not reported.
const Seen* Find(const std::vector<Seen>& seen, const std::string& name) {
  for (const Seen& s : seen)
    if (s.name == name) return &s;
  return nullptr;
}

class StartupItemsWinTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so nothing is written when the
  // fixture is not ready.
  void SetUp() override { ASSERT_TRUE(reg_.ok()); }
  RegistryFixture reg_;
};

TEST_F(StartupItemsWinTest, ListsTheRunLocationsInOrderWithTheirState) {
  // Gives the REG_EXPAND_SZ command below something to expand; the variable belongs to the whole
  // process and is removed right after the enumeration.
  SetEnvironmentVariableW(L"ZP_STARTUP_DIR", L"C:\\Tools");
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"UserApp", L"%ZP_STARTUP_DIR%\\u.exe -min", REG_EXPAND_SZ));
  // Neither an empty command nor a value that is not text may show up in the list.
  RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"Empty", L"");
  RegistryFixture::SetDword(HKEY_CURRENT_USER, kRun, L"Number", 1);
  // The quotes matter: the path has a space in it, and the image must be the quoted part without
  // "/tray".
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kRun, L"MachineApp", L"\"C:\\Program Files\\M\\m.exe\" /tray");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kRunWow, L"OldApp", L"C:\\Old\\o.exe");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kRunOnce, L"Once", L"C:\\Once\\setup.exe");
  RegistryFixture::SetString(HKEY_CURRENT_USER, kRunOnce, L"UserOnce", L"C:\\Once\\u.exe");
  // StartupApproved: bit 0 of the first byte set disables; 2, 6, empty and over 32 bytes stay enabled.
  RegistryFixture::SetBinary(HKEY_LOCAL_MACHINE, std::wstring(kApproved) + L"Run", L"MachineApp", {3, 0, 0, 0});
  // The entry from the WOW6432Node key takes its state from Run32, not from Run.
  RegistryFixture::SetBinary(HKEY_LOCAL_MACHINE, std::wstring(kApproved) + L"Run32", L"OldApp", {6});
  RegistryFixture::SetBinary(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"UserApp", {});
  // RunOnce has no StartupApproved state: a disabling value there is ignored.
  RegistryFixture::SetBinary(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"UserOnce", {3});

  u32 count = 0;
  std::vector<Seen> seen = Enumerate(&count);
  SetEnvironmentVariableW(L"ZP_STARTUP_DIR", nullptr);
  std::vector<std::string> names;
  // Files already in the user's Startup folder would appear here too, so the comparison leaves
  // that source out.
  for (const Seen& s : seen)
    if (s.source != kStartupFolder) names.push_back(s.name);
  // The order is that of the locations, not of the writes above: UserApp was written first but
  // comes third.
  EXPECT_EQ((std::vector<std::string>{"MachineApp", "OldApp", "UserApp", "Once", "UserOnce"}), names);
  EXPECT_EQ(count, seen.size());

  const Seen* m = Find(seen, "MachineApp");
  EXPECT_EQ("C:\\Program Files\\M\\m.exe", m->image);
  EXPECT_EQ("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", m->location);
  EXPECT_EQ(1, m->machine);
  EXPECT_EQ(0, m->enabled);
  EXPECT_EQ(1, Find(seen, "OldApp")->enabled);
  const Seen* u = Find(seen, "UserApp");
  EXPECT_EQ("C:\\Tools\\u.exe -min", u->command);
  EXPECT_EQ("C:\\Tools\\u.exe", u->image);
  EXPECT_EQ(0, u->machine);
  EXPECT_EQ(1, u->enabled);
  EXPECT_EQ(kStartupRunOnce, Find(seen, "UserOnce")->source);
  EXPECT_EQ(1, Find(seen, "UserOnce")->enabled);
}

TEST_F(StartupItemsWinTest, AnApprovedValueLongerThan32BytesReadsEnabled) {
  RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"Long", L"C:\\l.exe");
  // All 40 bytes are 3, so the first byte would disable the entry if the value were not rejected
  // for its length.
  RegistryFixture::SetBinary(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"Long", std::vector<BYTE>(40, 3));
  std::vector<Seen> seen = Enumerate();
  ASSERT_TRUE(Find(seen, "Long"));
  EXPECT_EQ(1, Find(seen, "Long")->enabled);
}

TEST_F(StartupItemsWinTest, TheUserStartupFolderListsFilesOnly) {
  wchar_t folder[MAX_PATH];
  // The last argument creates the folder when it does not exist yet.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_STARTUP, TRUE));
  std::wstring dir = folder;
  const std::wstring files[] = {L"zp_test_tool.lnk", L".zp_hidden.lnk", L"desktop.ini"};
  for (const std::wstring& f : files) {
    HANDLE h = CreateFileW((dir + L"\\" + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
  }
  CreateDirectoryW((dir + L"\\zp_sub").c_str(), nullptr);
  // The approval value is named after the file, with its extension; its first byte, 3, disables
  // the item.
  RegistryFixture::SetBinary(HKEY_CURRENT_USER, std::wstring(kApproved) + L"StartupFolder", L"zp_test_tool.lnk",
                             {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<Seen> seen = Enumerate();
  // Removes the files before any check, because the fatal assertion below would return and leave
  // them in the user's folder.
  for (const std::wstring& f : files) DeleteFileW((dir + L"\\" + f).c_str());
  RemoveDirectoryW((dir + L"\\zp_sub").c_str());

  const Seen* tool = Find(seen, "zp_test_tool.lnk");
  ASSERT_TRUE(tool);
  std::string path = Take(WideZToUtf8(reinterpret_cast<const wchar16*>(dir.c_str()))) + "\\zp_test_tool.lnk";
  EXPECT_EQ(path, tool->command);
  // The image is the path of the shortcut file itself, the same as the command.
  EXPECT_EQ(path, tool->image);
  EXPECT_EQ(kStartupFolder, tool->source);
  EXPECT_EQ(0, tool->machine);
  EXPECT_EQ(0, tool->enabled);
  // Names that start with a dot, desktop.ini and subfolders are passed over.
  EXPECT_FALSE(Find(seen, ".zp_hidden.lnk"));
  EXPECT_FALSE(Find(seen, "desktop.ini"));
  EXPECT_FALSE(Find(seen, "zp_sub"));
}

}  // namespace
