// test-option: serial
// The system's own answers for the user's folders, read from an exact registry (RegistryFixture): the
// profile folder the system records for the process's user (ProfileList, which only administrators can
// change), whatever USERPROFILE says, and the shell's folder (the per-user "User Shell Folders", which
// any program of the user can change) taken only inside it.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "NClasses/NHeldFolder.h"
#include "NClasses/NKnownFolders.h"
#include "RegistryFixture.h"
#include "TempTree.h"
#include "TestText.h"

namespace {

std::wstring UserSid() {
  HANDLE token = nullptr;
  std::wstring out;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  BYTE buffer[256];
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    out = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return out;
}

TEST(KnownFoldersWinTest, TheSystemsAnswersAndTheProfileTheyMustLieIn) {
  TempTree t;
  ASSERT_TRUE(t.ok() && t.MakeDir("profile") && t.MakeDir("profile/AppData") && t.MakeDir("profile/AppData/Local") &&
              t.MakeDir("other") && t.MakeDir("other/AppData"));
  const std::string profile = t.Path("profile");
  RegistryFixture registry;
  ASSERT_TRUE(registry.ok());
  const std::wstring sid = UserSid();
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE,
                                         L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                                         L"ProfileImagePath", Wide(profile), REG_EXPAND_SZ));
  const std::wstring shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  wchar_t savedProfile[1024];
  DWORD had = GetEnvironmentVariableW(L"USERPROFILE", savedProfile, 1024);
  SetEnvironmentVariableW(L"USERPROFILE", Wide(t.Path("other")).c_str());

  const NKnownFolderSource* system = SystemKnownFolderSource();
  EXPECT_EQ(profile, Take(system->profileFolder(system->user)));
  NString out = StringNull();
  EXPECT_EQ(0u, KnownFolderPath(kKnownProfile, &out));
  EXPECT_EQ(profile, Take(out));

  // The per-user setting pointed at each kind of place.
  struct Case {
    std::string value;
    u32 want;
  };
  const Case kCases[] = {
      {profile + "\\AppData\\Local", 0},
      {t.Path("other/AppData"), kKnownFolderOutsideProfile},
      {Take(system->machineFolder(system->user, kKnownWindows)) + "\\System32", kKnownFolderOutsideProfile},
      {"C:\\", kKnownFolderOutsideProfile},
      {profile + "\\..\\other\\AppData", kKnownFolderOutsideProfile},
      {profile + "\\AppData\\Missing", static_cast<u32>(kFileAtNotFound)},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(RegistryFixture::SetString(HKEY_CURRENT_USER, shellFolders, L"Local AppData", Wide(c.value), REG_EXPAND_SZ));
    NString answer = system->shellFolder(system->user, kKnownLocalAppData);
    std::string shell = Take(answer);
    if (shell != c.value) {
      GTEST_SKIP() << "the shell here does not read the per-user setting from the process's registry: " << shell;
    }
    EXPECT_EQ(c.want, KnownFolderPath(kKnownLocalAppData, &out)) << c.value << " -> " << shell;
    StringRelease(&out);
  }
  SetEnvironmentVariableW(L"USERPROFILE", had ? savedProfile : nullptr);
}

}  // namespace
