// test-option: serial
// Quarantine moves, restore and purge in a private world; the index and the registry backup tampered
// with as any process of the user could.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CleanExec.h"
#include "CleanRules.h"
#include "AppStrings.h"
#include "AppText.h"
#include "CleanTestEnv.h"
#include "FolderRefusal.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NClock.h"
#include "NClasses/NDictionary.h"
#include "Quarantine.h"
#include "Apps/ZPTidy/QuarantineFixture.h"
#include "TestLinks.h"
#include "TestText.h"
#include "UngatedActs.h"

namespace {

struct Snapshot {
  std::string bytes;
  DWORD attributes;
  FILETIME created, written;
};

Snapshot Take(const std::string& path) {
  Snapshot s = {};
  s.bytes = CleanTestEnv::Read(path);
  WIN32_FILE_ATTRIBUTE_DATA d = {};
  GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d);
  s.attributes = d.dwFileAttributes;
  s.created = d.ftCreationTime;
  s.written = d.ftLastWriteTime;
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return a.bytes == b.bytes && a.attributes == b.attributes &&
         CompareFileTime(&a.written, &b.written) == 0 && CompareFileTime(&a.created, &b.created) == 0;
}

class QuarantineWinTest : public QuarantineFixture {};

TEST_F(QuarantineWinTest, QuarantineThenRestoreKeepsEverything) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\a.bin", std::string(70000, 'a'), NowUnixSeconds() - 99999));
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\sub\\b.txt", "bee"));
  ASSERT_TRUE(SetFileAttributesW(Wide(q + "\\a.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  Snapshot a = Take(q + "\\a.bin"), b = Take(q + "\\sub\\b.txt");

  CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
  EXPECT_EQ(2u, r.quarantined);
  EXPECT_EQ(2u, r.ok);
  EXPECT_FALSE(CleanTestEnv::Exists(q + "\\a.bin"));
  const std::string run = RunDir(r.task);
  std::string index = CleanTestEnv::Read(run + "\\index.txt");
  EXPECT_EQ(0u, index.find("000001.bin|"));
  EXPECT_NE(std::string::npos, index.find("\n000002.bin|"));
  EXPECT_TRUE(CleanTestEnv::Exists(run + "\\000002.bin"));

  i32 fail = -1;
  EXPECT_EQ(2, RestoreTask(r.task, &fail));
  EXPECT_EQ(0, fail);
  EXPECT_TRUE(Same(a, Take(q + "\\a.bin")));
  EXPECT_TRUE(Same(b, Take(q + "\\sub\\b.txt")));
  // The run came back whole: it is live no more, and restoring it again is refused with the reason.
  const char* why = nullptr;
  EXPECT_EQ(0, RestoreTask(r.task, &fail, &why));
  EXPECT_EQ(0, fail);
  EXPECT_STREQ(kRestoreNotLive, why);
  SetFileAttributesW(Wide(q + "\\a.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(QuarantineWinTest, NumberingAndRefusals) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\1", "1"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\2", "2"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\3", "3"));
  ASSERT_TRUE(QuarantineFile("task_n", (q + "\\1").c_str(), 1));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("task_n") + "\\000002.bin", "stray"));
  ASSERT_TRUE(QuarantineFile("task_n", (q + "\\2").c_str(), 1));
  EXPECT_EQ("2", CleanTestEnv::Read(RunDir("task_n") + "\\000003.bin"));
  EXPECT_FALSE(QuarantineFile("a..b", (q + "\\3").c_str(), 1));
  EXPECT_FALSE(QuarantineFile("a:b", (q + "\\3").c_str(), 1));
  EXPECT_FALSE(QuarantineFile("task_n", (q + "\\missing").c_str(), 1));
  // A failed move takes its index line back.
  std::string lines = CleanTestEnv::Read(RunDir("task_n") + "\\index.txt");
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), '\n'));
  // An index whose last line lacks its LF refuses further moves.
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("task_t") + "\\index.txt", "000001.bin|x|1"));
  EXPECT_FALSE(QuarantineFile("task_t", (q + "\\3").c_str(), 1));
  EXPECT_TRUE(CleanTestEnv::Exists(q + "\\3"));
  i32 fail = 0;
  EXPECT_EQ(0, RestoreTask("a..b", &fail));
  EXPECT_EQ(0, fail);

  // An occupied target keeps its blob.
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\1", "new"));
  EXPECT_EQ(1, RestoreTask("task_n", &fail));  // 000003.bin back to 2
  EXPECT_EQ(1, fail);
  EXPECT_EQ("new", CleanTestEnv::Read(q + "\\1"));
  EXPECT_TRUE(CleanTestEnv::Exists(RunDir("task_n") + "\\000001.bin"));
  EXPECT_EQ("2", CleanTestEnv::Read(q + "\\2"));
}

// A run written before indexes were sealed (or an index written by hand) cannot be verified: it is not
// restored at all, not even its registry backup, and says why; it stays listed and a purge takes it.
TEST_F(QuarantineWinTest, AnUnsealedRunIsRefusedWholeAndStaysPurgeable) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(q));
  const std::string run = RunDir("task_x");
  ASSERT_TRUE(CleanTestEnv::WriteFile(run + "\\000001.bin", "12345"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(run + "\\index.txt", "000001.bin|" + q + "\\a|5\n"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(run + "\\reg_backup.jsonl",
                                      "{\"kind\":\"key\",\"hive\":\"HKCU\",\"keyPath\":\"Software\\\\ZephraTidy_Evil\"}\n"));
  i32 fail = -1;
  const char* why = nullptr;
  EXPECT_EQ(0, RestoreTask("task_x", &fail, &why));
  EXPECT_EQ(0, fail);
  EXPECT_STREQ(kRestoreUnsealed, why);
  EXPECT_FALSE(CleanTestEnv::Exists(q + "\\a"));
  HKEY h;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZephraTidy_Evil", 0, KEY_READ, &h));
  NAppError error = {};
  EXPECT_EQ("{\"ok\":0,\"fail\":0,\"error\":\"" + std::string(AppTranslate(kRestoreUnsealed)) + "\"}",
            ::Take(ZpRestoreReply("{\"task\":\"task_x\"}", &error)));
  // The refusal names what is known, that the run does not verify, not a cause it cannot know.
  InstallAppStrings();
  SetLanguage(kLangEnglish);
  EXPECT_STREQ("This quarantine run cannot be verified (it was changed, or not written by this program): it cannot be "
               "restored, only purged",
               AppTranslate(kRestoreUnsealed));
  SetLanguage(kLangAuto);
  EXPECT_EQ("{\"ok\":true,\"removed\":1,\"failed\":0}", ::Take(ZpPurgeQuarantineReply("{}")));
  EXPECT_FALSE(CleanTestEnv::Exists(run));
}

// A data folder, quarantine folder or run folder that is a link would carry the blobs and the index to
// wherever it points: each is refused, with the reason in the reply, and nothing is written there.
TEST_F(QuarantineWinTest, LinkedDataQuarantineOrRunFolderIsRefused) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q", elsewhere = env_.Base() + "\\elsewhere";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(elsewhere));
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\f.txt", "file"));
  // The data folder is "Zephra" below the (overridden) local application-data folder.
  const std::string linkedRoot = env_.Base() + "\\linkedroot";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(linkedRoot));
  if (!MakeFolderLink(Wide(linkedRoot + "\\Zephra"), Wide(elsewhere))) GTEST_SKIP() << "no folder links";
  const std::string refused = "\"error\":\"" + std::string(AppTranslate(kQuarantineFolderRefused)) + "\"";
  const std::string linked = "\"error\":\"" + std::string(AppTranslate(kRefusedLink)) + "\"";
  auto NothingElsewhere = [&]() {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(elsewhere + "\\*").c_str(), &fd);
    int names = 0;
    if (h != INVALID_HANDLE_VALUE) {
      do names += wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0; while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    return names == 0;
  };

  // The data folder itself.
  ASSERT_TRUE(SetDataDirOverride(linkedRoot.c_str()));
  CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
  EXPECT_EQ(0u, r.quarantined);
  EXPECT_EQ(1u, r.failOther);
  EXPECT_STREQ(kRefusedLink, r.error);
  EXPECT_NE(std::string::npos, ::Take(TaskResultJson(&r)).find(linked));
  EXPECT_EQ("file", CleanTestEnv::Read(q + "\\f.txt"));
  NAppError error = {};
  EXPECT_EQ("{\"ok\":0,\"fail\":0," + linked + "}", ::Take(ZpRestoreReply("{\"task\":\"t1\"}", &error)));
  EXPECT_EQ("{\"ok\":true,\"removed\":0,\"failed\":0," + linked + "}", ::Take(ZpPurgeQuarantineReply("{\"days\":5}")));
  EXPECT_TRUE(NothingElsewhere());

  // The quarantine folder in a plain data folder.
  const std::string root2 = env_.Base() + "\\root2", data = root2 + "\\Zephra";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(data));
  ASSERT_TRUE(SetDataDirOverride(root2.c_str()));
  ASSERT_TRUE(MakeFolderLink(Wide(data + "\\quarantine"), Wide(elsewhere)));
  EXPECT_FALSE(QuarantineFile("task_q", (q + "\\f.txt").c_str(), 4));
  EXPECT_EQ("file", CleanTestEnv::Read(q + "\\f.txt"));
  EXPECT_TRUE(NothingElsewhere());
  RemoveTreeNoFollow(Wide(data + "\\quarantine"));

  // A run folder.
  ASSERT_TRUE(CleanTestEnv::MakeDirs(data + "\\quarantine"));
  ASSERT_TRUE(MakeFolderLink(Wide(data + "\\quarantine\\task_r"), Wide(elsewhere)));
  EXPECT_FALSE(QuarantineFile("task_r", (q + "\\f.txt").c_str(), 4));
  EXPECT_EQ("{\"ok\":0,\"fail\":0," + refused + "}", ::Take(ZpRestoreReply("{\"task\":\"task_r\"}", &error)));
  EXPECT_EQ("file", CleanTestEnv::Read(q + "\\f.txt"));
  EXPECT_TRUE(NothingElsewhere());
  SetDataDirOverride((env_.Base() + "\\data").c_str());
}

TEST_F(QuarantineWinTest, PurgeRemovesRunsAndSaysWhatStayed) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\r", "r"));
  ASSERT_TRUE(QuarantineFile("old_run", (q + "\\r").c_str(), 1));
  ASSERT_TRUE(SetFileAttributesW(Wide(RunDir("old_run") + "\\000001.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("new_run") + "\\index.txt", ""));
  // The old run's index was last written 40 days ago.
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("old_run") + "\\index.txt", "000001.bin|x|1\n",
                                      NowUnixSeconds() - 40 * 86400));
  std::string reply = ::Take(ZpPurgeQuarantineReply("{\"days\":30}"));
  EXPECT_EQ("{\"ok\":true,\"removed\":1,\"failed\":0}", reply);
  EXPECT_FALSE(CleanTestEnv::Exists(RunDir("old_run")));
  EXPECT_TRUE(CleanTestEnv::Exists(RunDir("new_run")));
  const std::string outside = env_.Base() + "\\outside";
  ASSERT_TRUE(CleanTestEnv::WriteFile(outside + "\\keep", "keep"));
  bool linked = MakeFolderLink(Wide(RunDir("link_run")), Wide(outside));
  reply = ::Take(ZpPurgeQuarantineReply("{}"));
  EXPECT_EQ(0u, reply.find("{\"ok\":true,\"removed\":"));
  EXPECT_FALSE(CleanTestEnv::Exists(RunDir("new_run")));
  EXPECT_EQ("keep", CleanTestEnv::Read(outside + "\\keep"));
  if (linked && CleanTestEnv::Exists(RunDir("link_run"))) {
    EXPECT_NE(std::string::npos, reply.find("\"failed\":1")) << reply;  // Wine cannot unlink a Unix link
  }
  NAppError error = {};
  EXPECT_EQ("", ::Take(ZpRestoreReply("{}", &error)));
  EXPECT_STREQ("ENOTASK", error.code);
  EXPECT_EQ("{\"ok\":0,\"fail\":0}", ::Take(ZpRestoreReply("{\"task\":\"none\"}", &error)));
}

// A restore marks its run before it touches a file, so that a purge keeps the blobs of a restore cut
// short; a restore that cannot leave the mark (here a folder has its name) does not start at all.
TEST_F(QuarantineWinTest, ARestoreThatCannotMarkItsRunDoesNotStart) {
  ASSERT_TRUE(env_.ok());
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\m.txt", "marked"));
  ASSERT_TRUE(QuarantineFile("task_m", (q + "\\m.txt").c_str(), 6));
  ASSERT_TRUE(CleanTestEnv::MakeDirs(RunDir("task_m") + "\\" + kRestoreMarkerName));
  NAppError error = {};
  std::string reply = ::Take(ZpRestoreReply("{\"task\":\"task_m\"}", &error));
  EXPECT_EQ(0u, reply.find("{\"ok\":0,\"fail\":1,\"error\":")) << reply;
  EXPECT_NE(std::string::npos, reply.find(AppTranslate(kRestoreNotMarked))) << reply;
  EXPECT_FALSE(CleanTestEnv::Exists(q + "\\m.txt"));
  EXPECT_EQ("marked", CleanTestEnv::Read(RunDir("task_m") + "\\000001.bin"));
}

// A purge acts on every run its listing shows, however many there are; a listing that cannot be read
// whole is a failure, not a shorter list.
TEST_F(QuarantineWinTest, PurgeTakesEveryRun) {
  ASSERT_TRUE(env_.ok());
  const int kRuns = 1030;
  for (int i = 0; i < kRuns; ++i) ASSERT_TRUE(CleanTestEnv::MakeDirs(RunDir(("run_" + std::to_string(i)).c_str())));
  i32 failed = -1;
  EXPECT_EQ(kRuns, PurgeQuarantine(0, &failed));
  EXPECT_EQ(0, failed);
  EXPECT_FALSE(CleanTestEnv::Exists(RunDir("run_1029")));
}

}  // namespace

namespace {

// The quarantine on another volume (a drive letter on a different file system): files are copied, the
// copy flushed and given the source's times and attributes, and the source deleted through its handle;
// a source that cannot be deleted leaves neither a blob nor an index line behind.
TEST_F(QuarantineWinTest, AcrossVolumes) {
  ASSERT_TRUE(env_.ok());
  SecondVolume volume('q');
  if (!volume.ok()) GTEST_SKIP() << "no second volume";
  ASSERT_TRUE(SetDataDirOverride("Q:\\"));
  const std::string q = env_.Local() + "\\Q";
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\big.bin", std::string(3 << 20, 'x') + "end", NowUnixSeconds() - 5000));
  ASSERT_TRUE(CleanTestEnv::WriteFile(q + "\\ro.bin", "read-only"));
  ASSERT_TRUE(SetFileAttributesW(Wide(q + "\\big.bin").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesW(Wide(q + "\\ro.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  Snapshot big = Take(q + "\\big.bin");

  CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
  const std::string run = RunDir(r.task);
  EXPECT_EQ(0u, run.find("Q:\\"));
  EXPECT_EQ(1u, r.quarantined);
  EXPECT_EQ(1u, r.failDenied);  // the read-only source could not be deleted after its copy
  EXPECT_EQ("read-only", CleanTestEnv::Read(q + "\\ro.bin"));
  EXPECT_FALSE(CleanTestEnv::Exists(q + "\\big.bin"));
  std::string index = CleanTestEnv::Read(run + "\\index.txt");
  EXPECT_EQ(1, std::count(index.begin(), index.end(), '\n')) << index;
  EXPECT_FALSE(CleanTestEnv::Exists(run + "\\000002.bin"));
  Snapshot blob = Take(run + "\\000001.bin");
  EXPECT_EQ(big.bytes, blob.bytes);
  EXPECT_EQ(0, CompareFileTime(&big.written, &blob.written));

  i32 fail = -1;
  EXPECT_EQ(1, RestoreTask(r.task, &fail));
  EXPECT_EQ(0, fail);
  Snapshot back = Take(q + "\\big.bin");
  EXPECT_TRUE(Same(big, back)) << std::hex << big.attributes << " " << back.attributes;
  SetFileAttributesW(Wide(q + "\\ro.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetDataDirOverride((env_.Base() + "\\data").c_str());
}

}  // namespace
