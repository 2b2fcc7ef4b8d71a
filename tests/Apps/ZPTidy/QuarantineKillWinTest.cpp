// test-option: serial
// test-option: timeout:300
// A run killed in the middle of moving files into the quarantine: a child process (this test program,
// running the Child case) quarantines a few thousand files and is terminated at a random moment. Every
// file must then be at its source or in an indexed blob with the same bytes, and a restore brings every
// one back. And restores killed the same way while they copy across volumes (the quarantine on another
// drive): no file is ever left at its place unless whole, nor a name a copy was written under; a purge
// keeps every blob whose file is not back, and the next restore completes the rest.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "CleanRules.h"
#include "CleanTestEnv.h"
#include "ExpectedSkip.h"
#include "NClasses/NAppFolders.h"
#include "Quarantine.h"
#include "StartProcessWin.h"
#include "TestLinks.h"
#include "TestText.h"
#include "UngatedActs.h"

namespace {

const CleanRule kKillRules[] = {{"k.rule", "c", "d", "%LOCALAPPDATA%\\K", "r", "i", 1, 0, 0}};

std::string Env(const char* name) {
  char value[2048];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

TEST(QuarantineKillWinTest, Child) {
  std::string folder = Env("ZP_KILL_FOLDER"), data = Env("ZP_KILL_DATA");
  if (folder.empty()) EXPECTED_SKIP("run only as the child of KilledAtRandomMoments");
  ASSERT_TRUE(SetDataDirOverride(data.c_str()));
  for (int i = 0; i < 3000; ++i) {
    std::string path = folder + "\\f" + std::to_string(i);
    QuarantineFile("kill_run", path.c_str(), std::to_string(i).size());
  }
}

TEST(QuarantineKillWinTest, KilledAtRandomMoments) {
  if (!Env("ZP_KILL_FOLDER").empty() || !Env("ZP_RESTORE_FOLDER").empty()) EXPECTED_SKIP("in a child");
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  SetRuleTableOverride(kKillRules, 1);
  const std::string folder = env.Local() + "\\K";
  const int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\f" + std::to_string(i), std::to_string(i)));
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=QuarantineKillWinTest.Child";
  SetEnvironmentVariableA("ZP_KILL_FOLDER", folder.c_str());
  SetEnvironmentVariableA("ZP_KILL_DATA", (env.Base() + "\\data").c_str());
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartProcessW(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi));
    // A random moment of the child's run; when it finishes first there is nothing left to kill.
    WaitForSingleObject(pi.hProcess, 100 + random() % 1500);
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetEnvironmentVariableA("ZP_KILL_FOLDER", nullptr);
  SetEnvironmentVariableA("ZP_KILL_DATA", nullptr);

  const std::string run = Take(QuarantineDir()) + "\\kill_run";
  std::string index = CleanTestEnv::Read(run + "\\index.txt");
  std::multimap<std::string, std::string> blobOf;  // source path -> blob names
  size_t pos = 0;
  while (pos < index.size()) {
    size_t end = index.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut by the kill names no moved file
    std::string l = index.substr(pos, end - pos);
    size_t a = l.find('|'), b = l.find('|', a + 1);
    blobOf.emplace(l.substr(a + 1, b - a - 1), l.substr(0, a));
    pos = end + 1;
  }
  int moved = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder + "\\f" + std::to_string(i);
    if (CleanTestEnv::Read(path) == std::to_string(i)) continue;
    // A line may name a blob that never arrived (killed between the line and the move); one of the
    // lines naming the file must hold its bytes.
    int found = 0;
    auto range = blobOf.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) found += CleanTestEnv::Read(run + "\\" + it->second) == std::to_string(i);
    ASSERT_EQ(1, found) << path << " is neither at its source nor in an indexed blob";
    ++moved;
  }
  i32 fail = 0;
  i32 restored = RestoreTask("kill_run", &fail);
  EXPECT_EQ(moved, restored);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(std::to_string(i), CleanTestEnv::Read(folder + "\\f" + std::to_string(i))) << i;
  }
  SetRuleTableOverride(nullptr, 0);
}


// The bytes of file i of the restore case: a few large ones, so that kills land in the middle of copies.
std::string RestoreBytes(int i) {
  size_t size = i % 25 == 0 ? (3u << 20) + i : 1000u + i * 37u;
  std::string bytes(size, static_cast<char>('a' + i % 26));
  bytes += "|" + std::to_string(i);
  return bytes;
}

TEST(QuarantineKillWinTest, RestoreChild) {
  std::string folder = Env("ZP_RESTORE_FOLDER"), data = Env("ZP_RESTORE_DATA");
  if (folder.empty()) EXPECTED_SKIP("run only as the child of RestoresKilledAcrossVolumes");
  SetRuleTableOverride(kKillRules, 1);
  ASSERT_TRUE(SetDataDirOverride(data.c_str()));
  i32 fail = 0;
  RestoreTask("restore_run", &fail);
}

TEST(QuarantineKillWinTest, RestoresKilledAcrossVolumes) {
  if (!Env("ZP_RESTORE_FOLDER").empty() || !Env("ZP_KILL_FOLDER").empty()) EXPECTED_SKIP("in a child");
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  // The second volume: a folder on the host's memory file system under a letter of its own.
  SecondVolume volume('k');
  if (!volume.ok()) GTEST_SKIP() << "no second volume";
  SetRuleTableOverride(kKillRules, 1);
  ASSERT_TRUE(SetDataDirOverride("K:\\"));
  const std::string folder = env.Local() + "\\K";
  const int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = folder + "\\f" + std::to_string(i);
    ASSERT_TRUE(CleanTestEnv::WriteFile(path, RestoreBytes(i)));
    ASSERT_TRUE(QuarantineFile("restore_run", path.c_str(), RestoreBytes(i).size()));
  }
  const std::string run = Take(QuarantineDir()) + "\\restore_run";
  ASSERT_EQ(0u, run.find("K:\\"));
  std::multimap<std::string, std::string> blobOf;
  std::string index = CleanTestEnv::Read(run + "\\index.txt");
  for (size_t pos = 0, end; (end = index.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string l = index.substr(pos, end - pos);
    size_t a = l.find('|'), b = l.find('|', a + 1);
    blobOf.emplace(l.substr(a + 1, b - a - 1), l.substr(0, a));
  }
  // Every file is at its place whole, or not there and whole in its blob; and the folder holds nothing
  // else (no name a copy was written under is left behind).
  auto ExpectNothingLost = [&](const char* when) {
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(folder + "\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      EXPECT_TRUE(n.size() > 1 && n[0] == L'f' && n.find_first_not_of(L"0123456789", 1) == std::wstring::npos)
          << when << ": a stray entry " << n;
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = folder + "\\f" + std::to_string(i);
      std::string at = CleanTestEnv::Read(path);
      if (at == RestoreBytes(i)) continue;
      ASSERT_FALSE(CleanTestEnv::Exists(path)) << when << ": " << path << " is there but not whole (" << at.size()
                                               << " bytes)";
      auto blob = blobOf.find(path);
      ASSERT_NE(blobOf.end(), blob);
      ASSERT_EQ(RestoreBytes(i), CleanTestEnv::Read(run + "\\" + blob->second)) << when << ": " << path;
    }
  };

  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=QuarantineKillWinTest.RestoreChild";
  SetEnvironmentVariableA("ZP_RESTORE_FOLDER", folder.c_str());
  SetEnvironmentVariableA("ZP_RESTORE_DATA", "K:\\");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartProcessW(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 200 + random() % 1200);
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ExpectNothingLost("after a kill");
    // Once a restore has begun, a purge must not take the only copy of a file that is not back. (A run no
    // restore has touched yet is purged whole: that is what a purge is for.)
    if (CleanTestEnv::Exists(run + "\\" + kRestoreMarkerName)) {
      PurgeQuarantine(0, nullptr);
      ExpectNothingLost("after a purge");
    }
  }
  SetEnvironmentVariableA("ZP_RESTORE_FOLDER", nullptr);
  SetEnvironmentVariableA("ZP_RESTORE_DATA", nullptr);

  i32 fail = 0;
  const char* why = nullptr;
  RestoreTask("restore_run", &fail, &why);
  EXPECT_STREQ(nullptr, why);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(RestoreBytes(i), CleanTestEnv::Read(folder + "\\f" + std::to_string(i))) << i;
  }
  // Everything is back: the purge now takes the run.
  i32 failed = 0;
  PurgeQuarantine(0, &failed);
  EXPECT_EQ(0, failed);
  EXPECT_FALSE(CleanTestEnv::Exists(run));
  SetRuleTableOverride(nullptr, 0);
  SetDataDirOverride((env.Base() + "\\data").c_str());
}

// A move across volumes copies the file into the quarantine, keeps the copy, and only then deletes the
// source. The program that owns a file may make it anew under the same name as soon as the old one is
// gone, before the move looks whether the source went: the source is gone then, and the copy must stay.
TEST(QuarantineKillWinTest, ACopyStaysWhenItsSourceNameIsTakenAgain) {
  if (!Env("ZP_RESTORE_FOLDER").empty() || !Env("ZP_KILL_FOLDER").empty()) EXPECTED_SKIP("in a child");
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  // The second volume: a folder on the host's memory file system under a letter of its own.
  SecondVolume volume('k');
  if (!volume.ok()) GTEST_SKIP() << "no second volume";
  ASSERT_TRUE(SetDataDirOverride("K:\\"));
  const std::string folder = env.Local() + "\\K";
  const int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\f" + std::to_string(i), "original " + std::to_string(i)));
  }
  // The owner: makes each file anew the moment its name is free.
  std::atomic<int> current{-1};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    while (!stop) {
      int i = current;
      if (i < 0) continue;
      HANDLE h = CreateFileW(Wide(folder + "\\f" + std::to_string(i)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      DWORD put = 0;
      WriteFile(h, "made anew", 9, &put, nullptr);
      CloseHandle(h);
      current.compare_exchange_strong(i, -1);
    }
  });
  int moved = 0;
  for (int i = 0; i < kFiles; ++i) {
    current = i;
    const std::string path = folder + "\\f" + std::to_string(i);
    bool ok = QuarantineFile("retaken_run", path.c_str(), ("original " + std::to_string(i)).size());
    moved += ok ? 1 : 0;
    if (!ok) current = -1;
    while (current == i) SwitchToThread();
  }
  stop = true;
  owner.join();
  // Every original is in an indexed blob: none was dropped with its source gone.
  const std::string run = Take(QuarantineDir()) + "\\retaken_run";
  std::string index = CleanTestEnv::Read(run + "\\index.txt");
  int kept = 0;
  for (size_t pos = 0, end; (end = index.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string l = index.substr(pos, end - pos);
    size_t a = l.find('|'), b = l.find('|', a + 1);
    std::string source = l.substr(a + 1, b - a - 1);
    std::string blob = CleanTestEnv::Read(run + "\\" + l.substr(0, a));
    EXPECT_EQ("original " + source.substr(source.rfind('f') + 1), blob) << l;
    ++kept;
  }
  EXPECT_EQ(kFiles, kept);
  EXPECT_EQ(kFiles, moved);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ("made anew", CleanTestEnv::Read(folder + "\\f" + std::to_string(i))) << i;
  PurgeQuarantine(0, nullptr);
  SetDataDirOverride((env.Base() + "\\data").c_str());
}

}  // namespace
