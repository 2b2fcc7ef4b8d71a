// test-option: serial
// A quarantine run as any program of the user can meddle with it: a run folder made or replaced under
// the name of a run, and a run put back from a copy after it was restored or purged.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Apps/ZPTidy/QuarantineFixture.h"
#include "CleanExec.h"
#include "Quarantine.h"
#include "TestLinks.h"
#include "TestText.h"
#include "UngatedActs.h"

namespace {

class QuarantineRunWinTest : public QuarantineFixture {
 protected:
  std::string Q() { return env_.Local() + "\\Q"; }
  CleanTaskResult Clean(const std::vector<std::string>& names) {
    for (const std::string& n : names) EXPECT_TRUE(CleanTestEnv::WriteFile(Q() + "\\" + n, n));
    CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
    EXPECT_EQ(names.size(), r.quarantined);
    return r;
  }
};

// The task ids of runs carry an unpredictable part: no program can make a run's folder before the run
// does. A folder of a run's name that this process did not make, one made again in its place, or an index
// changed between two moves, takes no more files: nothing the other program wrote is sealed as the
// program's.
TEST_F(QuarantineRunWinTest, ARunFolderThisProcessDidNotMakeTakesNoFiles) {
  ASSERT_TRUE(env_.ok());
  const std::regex shape("t[0-9]+_[0-9]{3}_[0-9a-f]{8}");
  NString a = MakeCleanTaskId(), b = MakeCleanTaskId();
  EXPECT_TRUE(std::regex_match(StringData(&a), shape)) << StringData(&a);
  EXPECT_NE(std::string(StringData(&a)).substr(StringLength(&a) - 8), std::string(StringData(&b)).substr(StringLength(&b) - 8));
  StringRelease(&a);
  StringRelease(&b);

  ASSERT_TRUE(CleanTestEnv::WriteFile(Q() + "\\x.txt", "x"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(Q() + "\\y.txt", "y"));
  // Made beforehand by another program, with an index of its own.
  const std::string made = RunDir("made_run");
  ASSERT_TRUE(CleanTestEnv::WriteFile(made + "\\index.txt", ""));
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  ASSERT_TRUE(VerifiedFolderOpen(&folder, Q().c_str()));
  const char* why = nullptr;
  EXPECT_EQ(kFileActOther, QuarantineFileIn(&folder, "made_run", (Q() + "\\x.txt").c_str(), 1, &why));
  VerifiedFolderRelease(&folder);
  EXPECT_STREQ(kQuarantineRunNotOurs, why);
  EXPECT_EQ("x", CleanTestEnv::Read(Q() + "\\x.txt"));
  EXPECT_EQ("", CleanTestEnv::Read(made + "\\index.txt"));
  EXPECT_FALSE(CleanTestEnv::Exists(made + "\\index.seal"));

  // Started here, then made again in its place.
  ASSERT_TRUE(QuarantineFile("own_run", (Q() + "\\x.txt").c_str(), 1));
  const std::string own = RunDir("own_run");
  const std::string index = CleanTestEnv::Read(own + "\\index.txt"), seal = CleanTestEnv::Read(own + "\\index.seal");
  const std::string aside = env_.Base() + "\\aside";
  CopyFiles(own, aside);
  ASSERT_TRUE(MoveFileW(Wide(own).c_str(), Wide(env_.Base() + "\\gone").c_str()));
  CopyFiles(aside, own);
  EXPECT_FALSE(QuarantineFile("own_run", (Q() + "\\y.txt").c_str(), 1));
  EXPECT_EQ("y", CleanTestEnv::Read(Q() + "\\y.txt"));
  EXPECT_EQ(index, CleanTestEnv::Read(own + "\\index.txt"));
  EXPECT_EQ(seal, CleanTestEnv::Read(own + "\\index.seal"));

  // Started here, its index then changed by another program.
  ASSERT_TRUE(CleanTestEnv::WriteFile(Q() + "\\z.txt", "z"));
  ASSERT_TRUE(QuarantineFile("third_run", (Q() + "\\z.txt").c_str(), 1));
  const std::string third = RunDir("third_run");
  ASSERT_TRUE(CleanTestEnv::WriteFile(third + "\\index.txt", CleanTestEnv::Read(third + "\\index.txt") + "junk\n"));
  EXPECT_FALSE(QuarantineFile("third_run", (Q() + "\\y.txt").c_str(), 1));
  EXPECT_EQ("y", CleanTestEnv::Read(Q() + "\\y.txt"));
}

// A run that came back whole, or was purged, is live no more: the same run put back from a copy is
// refused and writes nothing, even when its seal was changed before the purge to name another run.
TEST_F(QuarantineRunWinTest, ARunPutBackAfterItsRestoreOrPurgeIsRefused) {
  ASSERT_TRUE(env_.ok());
  const std::string copy = env_.Base() + "\\copy";
  struct Case {
    const char* what;
    bool purge;           // else restored
    bool sealChanged;     // the seal names another run id when the purge comes
  };
  const Case cases[] = {{"restored", false, false}, {"purged", true, false}, {"purged, its seal changed", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = "r" + std::to_string(++n) + ".txt";
    CleanTaskResult r = Clean({file});
    const std::string run = RunDir(r.task);
    RemoveTreeNoFollow(Wide(copy));
    CopyFiles(run, copy);
    if (c.sealChanged) {
      std::string seal = CleanTestEnv::Read(run + "\\index.seal");
      size_t at = seal.find('|', seal.find('|', seal.find('|') + 1) + 1) + 1;  // the run id
      seal.replace(at, 32, std::string(32, '0'));
      ASSERT_TRUE(CleanTestEnv::WriteFile(run + "\\index.seal", seal));
    }
    if (c.purge) {
      EXPECT_LE(1, PurgeQuarantine(0, nullptr)) << c.what;
    } else {
      i32 fail = -1;
      EXPECT_EQ(1, RestoreTask(r.task, &fail)) << c.what;
      ASSERT_TRUE(DeleteFileW(Wide(Q() + "\\" + file).c_str()));
    }
    CopyFiles(copy, run);
    i32 fail = -1;
    const char* why = nullptr;
    EXPECT_EQ(0, RestoreTask(r.task, &fail, &why)) << c.what;
    EXPECT_STREQ(kRestoreNotLive, why) << c.what;
    EXPECT_FALSE(CleanTestEnv::Exists(Q() + "\\" + file)) << c.what;
  }
  RemoveTreeNoFollow(Wide(copy));
}

}  // namespace
