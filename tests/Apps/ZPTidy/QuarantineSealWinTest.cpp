// test-option: serial
// A quarantine run's sealed index, forged as any program of the user could forge it (the run folder lies
// in the user's data folder): each change is refused whole with the reason and writes nothing; an
// untouched run comes back whole. A run sealed under the public key of a program without elevation is
// not restored by an elevated one, and a sealed item goes back only into the folder its clean acted on.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppText.h"
#include "CleanExec.h"
#include "CleanTestEnv.h"
#include "Quarantine.h"
#include "QuarantineKey.h"
#include "QuarantineSeal.h"
#include "Apps/ZPTidy/QuarantineFixture.h"
#include "TestText.h"

namespace {

class QuarantineSealWinTest : public QuarantineFixture {
 protected:
  // A run of the rule's clean holding the named files (each holding its own name).
  std::string CleanRun(const std::vector<std::string>& names) {
    for (const std::string& n : names) EXPECT_TRUE(CleanTestEnv::WriteFile(Q() + "\\" + n, n));
    CleanTaskResult r = CleanExecute("q.rule", nullptr, nullptr);
    EXPECT_EQ(names.size(), r.quarantined);
    return r.task;
  }
  std::string Q() { return env_.Local() + "\\Q"; }
  static std::vector<std::string> Lines(const std::string& index) {
    std::vector<std::string> out;
    for (size_t pos = 0, end; (end = index.find('\n', pos)) != std::string::npos; pos = end + 1)
      out.push_back(index.substr(pos, end - pos + 1));
    return out;
  }
  // The seal of a run made by hand (no registry backup) under a fresh run id, entered as live when the
  // machine's key seals it.
  static std::string Seal(const NIndexChain& index, const NRunKey* key, const char* task) {
    NIndexChain backup;
    BackupChainBegin(&backup, key, task);
    std::string runId = UniqueRunId();
    if (key->scope == kRunScopeMachine) {
      EXPECT_EQ(kKeyStoreOk, QuarantineRunMarkLive(runId.c_str(), task));
    }
    std::string seal = Take(RunChainSeal(&index, &backup, runId.c_str()));
    IndexChainRelease(&backup);
    return seal;
  }
  static std::string UniqueRunId() {
    static unsigned n = 0;
    char id[40];
    snprintf(id, sizeof(id), "%08lx%08x%016llx", GetCurrentProcessId(), ++n, static_cast<unsigned long long>(GetTickCount64()));
    return id;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }
};

TEST_F(QuarantineSealWinTest, EachForgedChangeRefusesTheWholeRunAndWritesNothing) {
  ASSERT_TRUE(env_.ok());
  const std::string a = CleanRun({"a.txt", "b.txt", "c.txt"});
  const std::string b = CleanRun({"d.txt"});
  ASSERT_NE(a, b);
  const std::string runA = RunDir(a.c_str()), runB = RunDir(b.c_str());
  const std::string indexA = CleanTestEnv::Read(runA + "\\index.txt"), sealA = CleanTestEnv::Read(runA + "\\index.seal");
  const std::string indexB = CleanTestEnv::Read(runB + "\\index.txt"), sealB = CleanTestEnv::Read(runB + "\\index.seal");
  const std::vector<std::string> lines = Lines(indexA);
  ASSERT_EQ(3u, lines.size()) << indexA;
  const std::string outside = env_.Base() + "\\outside";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(outside));
  auto Replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    return at == std::string::npos ? std::string("<not found>") : text.replace(at, from.size(), to);
  };

  struct Forgery {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Forgery> forgeries = {
      {"an entry's path changed", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", Replace(indexA, Q() + "\\b.txt", outside + "\\b.txt"));
       }},
      {"an entry's folder changed", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", Replace(indexA, "|" + Q() + "|", "|" + outside + "|"));
       }},
      {"an entry's size changed", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", Replace(indexA, "|5|", "|6|"));
       }},
      {"an entry added between two", [&] {
         std::vector<std::string> l = lines;
         l.insert(l.begin() + 1, Lines(indexB)[0]);
         CleanTestEnv::WriteFile(runA + "\\index.txt", Joined(l));
       }},
      {"an entry added at the end, its blob with it", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", indexA + Replace(Lines(indexB)[0], "000001.bin", "000004.bin"));
         CleanTestEnv::WriteFile(runA + "\\000004.bin", "d.txt");
       }},
      {"an entry removed between two", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", lines[0] + lines[2]);
       }},
      {"the last entry removed", [&] { CleanTestEnv::WriteFile(runA + "\\index.txt", lines[0] + lines[1]); }},
      {"two entries swapped", [&] { CleanTestEnv::WriteFile(runA + "\\index.txt", lines[1] + lines[0] + lines[2]); }},
      {"the index and seal of another run", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.txt", indexB);
         CleanTestEnv::WriteFile(runA + "\\index.seal", sealB);
       }},
      {"a blob swapped", [&] { CleanTestEnv::WriteFile(runA + "\\000002.bin", "evil!"); }},
      {"the seal's count changed", [&] {
         CleanTestEnv::WriteFile(runA + "\\index.seal", Replace(sealA, "|3|", "|2|"));
       }},
      {"the seal removed", [&] { DeleteFileW(Wide(runA + "\\index.seal").c_str()); }},
  };
  for (const Forgery& f : forgeries) {
    f.apply();
    i32 fail = -1;
    const char* why = nullptr;
    EXPECT_EQ(0, RestoreTask(a.c_str(), &fail, &why)) << f.what;
    EXPECT_EQ(0, fail) << f.what;
    EXPECT_STREQ(kRestoreForged, why) << f.what;
    for (const char* n : {"\\a.txt", "\\b.txt", "\\c.txt", "\\d.txt"}) {
      EXPECT_FALSE(CleanTestEnv::Exists(Q() + n)) << f.what << n;
      EXPECT_FALSE(CleanTestEnv::Exists(outside + n)) << f.what << n;
    }
    EXPECT_FALSE(CleanTestEnv::Exists(runA + "\\" + kRestoreMarkerName)) << f.what;  // not begun
    // The run as it was, for the next forgery.
    CleanTestEnv::WriteFile(runA + "\\index.txt", indexA);
    CleanTestEnv::WriteFile(runA + "\\index.seal", sealA);
    CleanTestEnv::WriteFile(runA + "\\000002.bin", "b.txt");
    DeleteFileW(Wide(runA + "\\000004.bin").c_str());
  }
  i32 fail = -1;
  EXPECT_EQ(3, RestoreTask(a.c_str(), &fail));
  EXPECT_EQ(0, fail);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(n, CleanTestEnv::Read(Q() + "\\" + n));
  EXPECT_EQ(1, RestoreTask(b.c_str(), &fail));
}

// A run that a program without elevation sealed under the public key: anything it writes, any program of
// the user could have written, so an elevated restore (every process under Wine is one) refuses it.
TEST_F(QuarantineSealWinTest, ARunOfTheUserScopeIsNotRestoredElevated) {
  ASSERT_TRUE(env_.ok());
  if (!QuarantineRunsElevated()) GTEST_SKIP() << "not elevated";
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("user_run") + "\\000001.bin", "x"));
  NRunKey key;
  UserScopeRunKey(&key);
  NIndexChain chain;
  IndexChainBegin(&chain, &key, "user_run");
  const std::string hash = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";  // SHA-256("x")
  std::string line = Take(IndexChainLine(&chain, "000001.bin", (Q() + "\\x").c_str(), 1, hash.c_str(), Q().c_str()));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("user_run") + "\\index.txt", line));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("user_run") + "\\index.seal", Seal(chain, &key, "user_run")));
  IndexChainRelease(&chain);
  i32 fail = -1;
  const char* why = nullptr;
  EXPECT_EQ(0, RestoreTask("user_run", &fail, &why));
  EXPECT_STREQ(kRestoreUserRun, why);
  EXPECT_FALSE(CleanTestEnv::Exists(Q() + "\\x"));
}

// Even a line the machine's key sealed goes back only into the folder its clean acted on, when that is a
// rule's folder (or lies in one) that the gate passes: an item aimed elsewhere fails and writes nothing,
// the others come back.
TEST_F(QuarantineSealWinTest, ASealedItemGoesBackOnlyIntoTheFolderItsCleanActedOn) {
  ASSERT_TRUE(env_.ok());
  if (!QuarantineRunsElevated()) GTEST_SKIP() << "not elevated";
  const std::string outside = env_.Base() + "\\outside";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(outside));
  ASSERT_TRUE(CleanTestEnv::MakeDirs(Q()));
  const std::string hash = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";  // SHA-256("x")
  NRunKey key;
  QuarantineKeyForNewRun(&key);
  ASSERT_EQ(kRunScopeMachine, key.scope);
  NIndexChain chain;
  IndexChainBegin(&chain, &key, "sealed_run");
  struct Item {
    std::string path, folder;
    bool back;
  };
  const Item items[] = {
      {Q() + "\\sub\\ok.txt", Q(), true},
      {outside + "\\x.txt", outside, false},             // the folder is no rule's folder
      {outside + "\\y.txt", Q(), false},                 // not inside the folder it names
      {Q() + "\\z.txt", Q() + "\\z.txt", false},         // the folder is the file itself
      {env_.Local() + "\\w.txt", env_.Local(), false},   // a folder above the rule's folder
  };
  std::string index;
  int n = 0;
  for (const Item& it : items) {
    char blob[16];
    snprintf(blob, sizeof(blob), "%06d.bin", ++n);
    ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("sealed_run") + "\\" + blob, "x"));
    index += Take(IndexChainLine(&chain, blob, it.path.c_str(), 1, hash.c_str(), it.folder.c_str()));
  }
  ASSERT_TRUE(CleanTestEnv::MakeDirs(Q() + "\\sub"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("sealed_run") + "\\index.txt", index));
  ASSERT_TRUE(CleanTestEnv::WriteFile(RunDir("sealed_run") + "\\index.seal", Seal(chain, &key, "sealed_run")));
  RunKeyWipe(&key);
  IndexChainRelease(&chain);
  i32 fail = -1;
  EXPECT_EQ(1, RestoreTask("sealed_run", &fail));
  EXPECT_EQ(4, fail);
  for (const Item& it : items) EXPECT_EQ(it.back, CleanTestEnv::Exists(it.path)) << it.path;
}

}  // namespace
