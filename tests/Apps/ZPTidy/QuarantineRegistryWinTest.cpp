// test-option: serial
// The registry backup of a quarantine run, tampered with as any process of the user could. Apart from the
// other quarantine tests: under Wine, a private registry made after the restores of those tests (in one
// process) could no longer open below HKEY_CURRENT_USER.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Apps/ZPTidy/QuarantineFixture.h"
#include "CleanExec.h"
#include "KeyStoreStandIn.h"
#include "RegistryFixture.h"
#include "RunHistory.h"
#include "TestText.h"

namespace {

const wchar_t kMenuKey[] = L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
// The classic menu's server value as the tweak writes it: a record a restore may put back.
const char kMenuRecord[] =
    "{\"kind\":\"value\",\"hive\":\"HKCU\",\"keyPath\":\"Software\\\\Classes\\\\CLSID\\\\"
    "{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\\\InprocServer32\",\"valueName\":\"\",\"regType\":1,\"dataHex\":\"0000\"}";

// Each case has a private registry, so the keys a backup restores, the quarantine's key store and its
// list of live runs are its own; Wine's DPAPI cannot work there (it keeps its keys in the registry the
// private one hides), so it is answered by a stand-in.
class QuarantineRegistryWinTest : public QuarantineFixture {
 protected:
  void SetUp() override {
    QuarantineFixture::SetUp();
    SetDpapiStandInForTests(true);
  }
  std::string Q() { return env_.Local() + "\\Q"; }
  CleanTaskResult Clean(const char* name) {
    EXPECT_TRUE(CleanTestEnv::WriteFile(Q() + "\\" + name, name));
    CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
    EXPECT_EQ(1u, r.quarantined);
    return r;
  }
  static bool MenuValueSet() {
    std::vector<BYTE> data;
    return RegistryFixture::Read(HKEY_CURRENT_USER, kMenuKey, L"", &data);
  }
  RegistryFixture registry_;
  KeyStoreStandInScope standIns_;
};

// A sealed backup can still name any key and data: only what the tweaks and the startup toggle themselves
// write under the user's own hive comes back, in the forms they write it. A private registry, so the prefix's hives stay as they are.
TEST_F(QuarantineRegistryWinTest, BackupPutsBackOnlyWhatTheProgramWrites) {
  ASSERT_TRUE(env_.ok());
  ASSERT_TRUE(registry_.ok());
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
  // Sealed with the run, as the program writes a backup: the records are whatever the writer was given.
  for (size_t pos = 0, end; (end = backup.find('\n', pos)) != std::string::npos; pos = end + 1) {
    ASSERT_TRUE(QuarantineRegBackupAppend("task_reg", backup.substr(pos, end - pos).c_str())) << pos;
  }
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
  // Never the machine's hive: the program backs up nothing there, and a restore puts back only what it
  // writes itself.
  EXPECT_FALSE(RegistryFixture::Read(HKEY_LOCAL_MACHINE,
                                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
                                     L"App", &data, &type));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software\\Policies\\Microsoft\\Windows\\Explorer"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software/ZephraTidy_Slash"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software\\ZephraTidy_ExecTest"));
}

// The registry backup is part of its run: one the program sealed with the run comes back; one no seal
// covers (a backup alone, or dropped beside a sealed run), one changed after it was sealed, and one
// copied with its seal from another run are refused whole, with the reason, set nothing, and stay listed
// and purgeable.
TEST_F(QuarantineRegistryWinTest, AForgedOrOrphanedBackupIsRefused) {
  ASSERT_TRUE(env_.ok());
  ASSERT_TRUE(registry_.ok());
  const std::string menuJson = kMenuRecord;
  auto Rewrite = [](const std::string& path, const std::string& from, const std::string& to) {
    std::string text = CleanTestEnv::Read(path);
    size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << path;
    ASSERT_TRUE(CleanTestEnv::WriteFile(path, text.replace(at, from.size(), to)));
  };
  struct Case {
    const char* what;
    const char* why;  // null: restored
    std::function<std::string()> make;  // makes the run, returns its task
  };
  const std::vector<Case> cases = {
      {"a backup alone", kRestoreBackupUnsealed, [&] {
         EXPECT_TRUE(CleanTestEnv::WriteFile(RunDir("orphan_run") + "\\reg_backup.jsonl", menuJson + "\n"));
         return std::string("orphan_run");
       }},
      {"a backup beside a sealed run that had none", kRestoreBackupUnsealed, [&] {
         CleanTaskResult r = Clean("b1.txt");
         EXPECT_TRUE(CleanTestEnv::WriteFile(RunDir(r.task) + "\\reg_backup.jsonl", menuJson + "\n"));
         return std::string(r.task);
       }},
      {"a sealed backup changed", kRestoreForged, [&] {
         EXPECT_TRUE(QuarantineRegBackupAppend("changed_run", kMenuRecord));
         Rewrite(RunDir("changed_run") + "\\reg_backup.jsonl", "\"0000\"", "\"4100\"");
         return std::string("changed_run");
       }},
      {"a record added to a sealed backup", kRestoreForged, [&] {
         EXPECT_TRUE(QuarantineRegBackupAppend("added_run", kMenuRecord));
         Rewrite(RunDir("added_run") + "\\reg_backup.jsonl", "\n", "\n" + menuJson + "\n");
         return std::string("added_run");
       }},
      {"a backup and seal copied from another run", kRestoreForged, [&] {
         EXPECT_TRUE(QuarantineRegBackupAppend("source_run", kMenuRecord));
         CleanTaskResult r = Clean("b2.txt");
         CopyFiles(RunDir("source_run"), RunDir(r.task));
         return std::string(r.task);
       }},
      {"a sealed backup", nullptr, [&] {
         EXPECT_TRUE(QuarantineRegBackupAppend("sealed_backup_run", kMenuRecord));
         return std::string("sealed_backup_run");
       }},
  };
  for (const Case& c : cases) {
    const std::string task = c.make();
    i32 fail = -1;
    const char* why = nullptr;
    i32 restored = RestoreTask(task.c_str(), &fail, &why);
    EXPECT_STREQ(c.why, why) << c.what;
    EXPECT_EQ(c.why ? 0 : 1, restored) << c.what;
    EXPECT_EQ(0, fail) << c.what;
    EXPECT_EQ(c.why == nullptr, MenuValueSet()) << c.what;
    if (c.why) {
      // Listed among the quarantine's files, and taken by a purge.
      NString list = ListHistory(5);
      EXPECT_EQ(std::string::npos, std::string(StringData(&list)).find("\"quarantineFiles\":0")) << c.what;
      StringRelease(&list);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, kMenuKey);
  }
  i32 failed = -1;
  PurgeQuarantine(0, &failed);
  EXPECT_EQ(0, failed);
  for (const char* run : {"orphan_run", "changed_run", "added_run", "source_run", "sealed_backup_run"}) {
    EXPECT_FALSE(CleanTestEnv::Exists(RunDir(run))) << run;
  }
}

}  // namespace
