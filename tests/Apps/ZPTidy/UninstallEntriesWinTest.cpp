// The software inventory read from an exact registry written by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "TestText.h"
#include "UninstallEntries.h"

namespace {

// Checks an enumeration of installed software against registry keys that each test writes first.
// Every test fills uninstall keys through the fixture, runs EnumUninstallEntries with Collect as
// its callback, then compares the recorded entries with exact values. The Collector passed as the
// user pointer carries the results back and decides when the walk ends. Entries are checked by
// index, so the order of the roots is part of what is tested: machine before user, and within each
// the native key before the WOW6432Node one.
const wchar_t kNative[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kWow[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Holds its own std::string copies, so the checks can run after the enumeration has returned.
struct Seen {
  std::string key, name, publisher, version, date, location, uninstall, quiet;
  unsigned long long size;
  int scope, wow64, component, update;
};

struct Collector {
  std::vector<Seen> seen;
  // Far above the number of entries a test writes, so by default the walk is not cut short.
  size_t stopAfter = 1000;
};

// Records the entry before deciding whether to go on, so the entry that reaches the limit is kept
// too. With stopAfter 2 the first call returns true and the second false.
bool Collect(const NUninstallEntry* e, void* user) {
  Collector* c = static_cast<Collector*>(user);
  c->seen.push_back({StringData(&e->key), StringData(&e->displayName), StringData(&e->publisher),
                     StringData(&e->displayVersion), StringData(&e->installDate), StringData(&e->installLocation),
                     StringData(&e->uninstallString), StringData(&e->quietUninstallString), e->size, e->scope,
                     e->wow64, e->systemComponent, e->isUpdate});
  return c->seen.size() < c->stopAfter;
}

class UninstallEntriesWinTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so nothing is written without a working
  // fixture.
  void SetUp() override { ASSERT_TRUE(reg_.ok()); }
  RegistryFixture reg_;
};

TEST_F(UninstallEntriesWinTest, ReadsEveryRootInOrderWithItsFields) {
  std::wstring full = std::wstring(kNative) + L"Full";
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"DisplayName", L"Foo Editor (x64)"));
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"Publisher", L"Acme");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"DisplayVersion", L"1.2.3");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"InstallDate", L"20240101");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"InstallLocation", L"%ZP_UNINST_DIR%\\Foo", REG_EXPAND_SZ);
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"UninstallString", L"\"C:\\Foo\\unins.exe\" /x");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"QuietUninstallString", L"C:\\Foo\\unins.exe /S");
  // Counted in KiB: 100 is expected back as 100 * 1024 = 102400 bytes.
  RegistryFixture::SetDword(HKEY_LOCAL_MACHINE, full, L"EstimatedSize", 100);
  RegistryFixture::SetDword(HKEY_LOCAL_MACHINE, full, L"SystemComponent", 1);
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, full, L"ReleaseType", L"Security Update");
  // The same product registered in the 32-bit view.
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kWow) + L"Full", L"DisplayName", L"Foo Editor (x86)");
  // Not an application: no DisplayName.
  RegistryFixture::SetString(HKEY_CURRENT_USER, std::wstring(kNative) + L"NoName", L"Publisher", L"Ghost");
  // Only a name; a size stored as text, lower-case "update" and a DWORD version read as absent.
  std::wstring bare = std::wstring(kNative) + L"Bare";
  RegistryFixture::SetString(HKEY_CURRENT_USER, bare, L"DisplayName", L"Bare");
  RegistryFixture::SetString(HKEY_CURRENT_USER, bare, L"EstimatedSize", L"100");
  RegistryFixture::SetString(HKEY_CURRENT_USER, bare, L"ReleaseType", L"hotfix update");
  RegistryFixture::SetDword(HKEY_CURRENT_USER, bare, L"DisplayVersion", 7);
  std::wstring child = std::wstring(kWow) + L"Child";
  RegistryFixture::SetString(HKEY_CURRENT_USER, child, L"DisplayName", L"Child");
  // Child has no ReleaseType, so this value alone must make it count as an update.
  RegistryFixture::SetString(HKEY_CURRENT_USER, child, L"ParentKeyName", L"Full");
  RegistryFixture::SetString(HKEY_CURRENT_USER, child, L"Publisher", std::wstring(40000, L'x'));  // 80,002 bytes
  SetEnvironmentVariableW(L"ZP_UNINST_DIR", L"D:\\Apps");

  Collector c;
  // Five keys were written; NoName is left out.
  EXPECT_EQ(4u, EnumUninstallEntries(Collect, &c));
  // Cleared before the fatal assertion below, which would otherwise return with the variable still
  // set.
  SetEnvironmentVariableW(L"ZP_UNINST_DIR", nullptr);
  ASSERT_EQ(4u, c.seen.size());
  const Seen& f = c.seen[0];
  EXPECT_EQ("Full", f.key);
  EXPECT_EQ("Foo Editor (x64)", f.name);
  EXPECT_EQ("Acme", f.publisher);
  EXPECT_EQ("1.2.3", f.version);
  EXPECT_EQ("20240101", f.date);
  EXPECT_EQ("D:\\Apps\\Foo", f.location);
  EXPECT_EQ("\"C:\\Foo\\unins.exe\" /x", f.uninstall);
  EXPECT_EQ("C:\\Foo\\unins.exe /S", f.quiet);
  EXPECT_EQ(102400u, f.size);
  EXPECT_EQ(0, f.scope);
  EXPECT_EQ(0, f.wow64);
  EXPECT_EQ(1, f.component);
  EXPECT_EQ(1, f.update);

  // The same key name in both views gives two entries, told apart by wow64.
  EXPECT_EQ("Full", c.seen[1].key);
  EXPECT_EQ(0, c.seen[1].scope);
  EXPECT_EQ(1, c.seen[1].wow64);

  const Seen& b = c.seen[2];
  EXPECT_EQ("Bare", b.name);
  EXPECT_EQ(1, b.scope);
  EXPECT_EQ(0u, b.size);
  EXPECT_EQ("", b.version);
  EXPECT_EQ(0, b.update);
  EXPECT_EQ(0, b.component);

  EXPECT_EQ("Child", c.seen[3].name);
  EXPECT_EQ(1, c.seen[3].wow64);
  EXPECT_EQ(1, c.seen[3].update);
  EXPECT_EQ("", c.seen[3].publisher);  // over 64 KiB
}

TEST_F(UninstallEntriesWinTest, AStopCountsTheEntryItStoppedOn) {
  for (const wchar_t* key : {L"A", L"B", L"C"})
    RegistryFixture::SetString(HKEY_CURRENT_USER, std::wstring(kNative) + key, L"DisplayName", key);
  Collector c;
  c.stopAfter = 2;
  // Three entries exist, but the one on which the callback returned false is still counted, giving
  // 2 rather than 1.
  EXPECT_EQ(2u, EnumUninstallEntries(Collect, &c));
  EXPECT_EQ(2u, c.seen.size());
}

}  // namespace
