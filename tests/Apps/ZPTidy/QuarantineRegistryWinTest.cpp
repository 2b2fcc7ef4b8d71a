// test-option: serial
// The registry backup of a quarantine run, tampered with as any process of the user could. Apart from the
// other quarantine tests: under Wine, a private registry made after the restores of those tests (in one
// process) could no longer open below HKEY_CURRENT_USER.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Apps/ZPTidy/QuarantineFixture.h"
#include "RegistryFixture.h"
#include "TestText.h"

namespace {

class QuarantineRegistryWinTest : public QuarantineFixture {};

// A tampered backup can name any key and data: only what the tweaks and the startup toggle themselves
// write under the user's own hive comes back, in the forms they write it. A private registry, so the prefix's hives stay as they are.
TEST_F(QuarantineRegistryWinTest, BackupPutsBackOnlyWhatTheProgramWrites) {
  ASSERT_TRUE(env_.ok());
  RegistryFixture registry;
  ASSERT_TRUE(registry.ok());
  const std::string menu = "Software\\\\Classes\\\\CLSID\\\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\\\InprocServer32";
  const std::string evilDll = "43003a005c006500760069006c002e0064006c006c000000";  // "C:\evil.dll"
  auto Value = [](const char* hive, const std::string& key, const char* name, int type, const std::string& hex) {
    return std::string("{\"kind\":\"value\",\"hive\":\"") + hive + "\",\"keyPath\":\"" + key + "\",\"valueName\":\"" +
           name + "\",\"regType\":" + std::to_string(type) + ",\"dataHex\":\"" + hex + "\"}\n";
  };
  std::string backup =
      Value("HKCU", "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Advanced", "HideFileExt", 4,
            "00000000") +
      Value("HKLM", "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\StartupApproved\\\\Run", "App", 3,
            "030000000102030405060708") +
      Value("HKCU", menu, "", 1, evilDll) +  // a COM server pointed at any library
      Value("HKCU", "Software\\\\Policies\\\\Microsoft\\\\Windows\\\\Explorer", "NoRun", 4, "01000000") +
      "{\"kind\":\"key\",\"hive\":\"HKCU\",\"keyPath\":\"Software/ZephraTidy_Slash\"}\n" +
      "{\"kind\":\"key\",\"hive\":\"HKCU\",\"keyPath\":\"Software\\\\ZephraTidy_ExecTest\"}\n" +
      Value("HKCU", menu, "", 1, "0000");  // the classic menu as the tweak writes it
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("task_reg") + "\\reg_backup.jsonl", backup));
  i32 fail = 0;
  EXPECT_EQ(2, RestoreTask("task_reg", &fail));
  EXPECT_EQ(5, fail);
  std::vector<BYTE> data;
  DWORD type = 0;
  ASSERT_TRUE(RegistryFixture::Read(
      HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32", L"",
      &data, &type));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ((std::vector<BYTE>{0, 0}), data);
  // Never the machine's hive: nothing seals the backup, so an elevated restore would change machine-wide
  // settings from a file any program of the user can write.
  EXPECT_FALSE(RegistryFixture::Read(HKEY_LOCAL_MACHINE,
                                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
                                     L"App", &data, &type));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software\\Policies\\Microsoft\\Windows\\Explorer"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software/ZephraTidy_Slash"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software\\ZephraTidy_ExecTest"));
}

}  // namespace
