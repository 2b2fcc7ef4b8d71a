// test-option: serial
// The clean execution attacked through its tree and through changes between the listing and the act,
// in a private world (CleanTestEnv); rule tables installed with SetRuleTableOverride.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "CleanExec.h"
#include "CleanRules.h"
#include "CleanTestEnv.h"
#include "Exclusions.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NClock.h"
#include "TestLinks.h"
#include "RuleAct.h"
#include "TestText.h"
#include "UngatedActs.h"
#include "VerifiedWalk.h"

namespace {

const long long kOld = 48 * 3600;

class CleanExecWinTest : public ::testing::Test {
 protected:
  void TearDown() override { SetRuleTableOverride(nullptr, 0); }
  CleanTestEnv env_;
};

TEST_F(CleanExecWinTest, AdversarialTree) {
  ASSERT_TRUE(env_.ok());
  const long long now = NowUnixSeconds();
  const std::string temp = env_.Local() + "\\Temp";
  const std::string outside = env_.Base() + "\\outside";
  ASSERT_TRUE(CleanTestEnv::WriteFile(outside + "\\target.txt", "outside bytes", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(outside + "\\hard.txt", "hard bytes", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\old.tmp", "old", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\young.tmp", "young", now - 3600));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\notime.tmp", "n", -1));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\c", "c", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\ro.tmp", "ro", now - kOld));
  ASSERT_TRUE(SetFileAttributesW(Wide(temp + "\\ro.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\locked.tmp", "l", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\keep\\excluded.tmp", "e", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\portable\\Zephra\\own.dat", "own", now - kOld));
  std::string deep = temp;
  while (deep.size() < 1100) deep += "\\" + std::string(50, 'd');
  ASSERT_TRUE(CleanTestEnv::WriteFile(deep + "\\deep.tmp", "deep", now - kOld));
  ASSERT_TRUE(CreateHardLinkW(Wide(temp + "\\hard.tmp").c_str(), Wide(outside + "\\hard.txt").c_str(), nullptr));
  ASSERT_TRUE(MakeFileLink(Wide(temp + "\\flink.tmp"), Wide(outside + "\\target.txt")));
  ASSERT_TRUE(MakeFolderLink(Wide(temp + "\\dlink"), Wide(outside)));
  ASSERT_TRUE(MakeHostFile(Wide(temp), "c.", "c-dot"));
  // The data folder (and with it the exclusion list) inside the rule's folder, as for a portable copy.
  ASSERT_TRUE(SetDataDirOverride((temp + "\\portable").c_str()));
  ASSERT_TRUE(AddExclude((temp + "\\keep").c_str()));

  HANDLE held = CreateFileW(Wide(temp + "\\locked.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  CleanTaskResult r = CleanExecute("windows.temp.user", nullptr, nullptr);
  CloseHandle(held);
  RemoveExclude((temp + "\\keep").c_str());
  SetDataDirOverride((env_.Base() + "\\data").c_str());

  EXPECT_FALSE(CleanTestEnv::Exists(temp + "\\old.tmp"));
  EXPECT_FALSE(CleanTestEnv::Exists(deep + "\\deep.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\young.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\notime.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\ro.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\locked.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\keep\\excluded.tmp"));
  EXPECT_EQ("own", CleanTestEnv::Read(temp + "\\portable\\Zephra\\own.dat"));
  EXPECT_EQ("outside bytes", CleanTestEnv::Read(outside + "\\target.txt"));
  EXPECT_EQ("hard bytes", CleanTestEnv::Read(outside + "\\hard.txt"));
  EXPECT_FALSE(CleanTestEnv::Exists(temp + "\\hard.tmp"));  // only the name inside the rule folder went
  EXPECT_EQ(1u, r.failLocked);
  EXPECT_EQ(1u, r.failDenied);
  EXPECT_EQ(0u, r.quarantined);
  EXPECT_EQ(0u, r.cancelled);
  EXPECT_GE(r.ok, 3u);  // old, deep, hard (and c, and c. where the system can name it)
  EXPECT_GE(r.failChanged, 1u);  // the file link
  // c beside c.: whichever goes, the other is never deleted in its place.
  EXPECT_TRUE(CleanTestEnv::Exists(temp + "\\c.") || !CleanTestEnv::Exists(temp + "\\c"));
  EXPECT_EQ('t', r.task[0]);
}

TEST_F(CleanExecWinTest, SelectionRiskAndExclusion) {
  ASSERT_TRUE(env_.ok());
  const long long now = NowUnixSeconds();
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Microsoft\\Edge\\User Data\\Default\\Cache\\e", "e"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Google\\Chrome\\User Data\\Default\\Cache\\c", "c"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Profile() + "\\Downloads\\d.iso", "d", now - kOld));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Temp\\t", "t", now - kOld));

  CleanTaskResult r = CleanExecute("user.downloads", nullptr, nullptr);
  EXPECT_EQ(1u, r.failOther);
  EXPECT_EQ(0u, r.ok);
  EXPECT_EQ(0u, r.candidate);
  EXPECT_TRUE(CleanTestEnv::Exists(env_.Profile() + "\\Downloads\\d.iso"));

  ASSERT_TRUE(AddExclude("windows.temp.user"));
  r = CleanExecute("windows.temp.user", nullptr, nullptr);
  RemoveExclude("windows.temp.user");
  EXPECT_EQ(0u, r.ok + r.failOther + r.failChanged + r.failGone + r.candidate);
  EXPECT_TRUE(CleanTestEnv::Exists(env_.Local() + "\\Temp\\t"));

  r = CleanExecute("chrome.cache, edge.cache", nullptr, nullptr);  // a blank: only chrome.cache
  EXPECT_EQ(1u, r.ok);
  EXPECT_TRUE(CleanTestEnv::Exists(env_.Local() + "\\Microsoft\\Edge\\User Data\\Default\\Cache\\e"));
  EXPECT_TRUE(IsRuleSelected("chrome.cache,edge.cache", "edge.cache"));
  EXPECT_FALSE(IsRuleSelected("chrome.cache,edge.cache", "edge"));

  volatile i32 cancel = 1;
  r = CleanExecute("edge.cache", &cancel, nullptr);
  EXPECT_EQ(1u, r.cancelled);
  EXPECT_TRUE(CleanTestEnv::Exists(env_.Local() + "\\Microsoft\\Edge\\User Data\\Default\\Cache\\e"));

  NAppError error = {};
  EXPECT_FALSE(ZpCleanExecCheck("{\"ids\":\"\"}", &error));
  EXPECT_STREQ("ENOSEL", error.code);
  EXPECT_TRUE(ZpCleanExecCheck("{\"ids\":\"edge.cache\"}", &error));
  std::string reply = Take(ZpCleanExecTask("{\"ids\":\"edge.cache\"}", nullptr, nullptr));
  EXPECT_NE(std::string::npos, reply.find("\"ok\":1")) << reply;
}

// A walk of a rule folder whose callbacks change the tree between the listing and the act, the way
// another program could: each entry is changed just before it is handed to the act, and a sub-folder
// once its parent's entries are done, before the walk enters it.
struct Changing {
  std::string folder, outside;
  NRuleAct* act;
  bool movedWhileHeld = true;
  bool linked = false;
};

bool ChangeThenAct(const NVerifiedWalkEntry* entry, void* user) {
  Changing* c = static_cast<Changing*>(user);
  const std::string name = entry->listed->name;
  const std::string path = Take(StringCopy(entry->path));
  if (name == "gone") {
    DeleteFileW(Wide(path).c_str());
  } else if (name == "dir") {
    DeleteFileW(Wide(path).c_str());
    CreateDirectoryW(Wide(path).c_str(), nullptr);
  } else if (name == "other") {
    DeleteFileW(Wide(path).c_str());
    CleanTestEnv::WriteFile(path, "another file under the same name");
  } else if (name == "grown") {
    CleanTestEnv::WriteFile(path, "written again since the listing");  // the same file, in place
  } else if (name == "touched") {
    CleanTestEnv::WriteFile(path, "touched", NowUnixSeconds() - kOld);  // same size, another time
  } else if (path == c->folder + "\\inner\\x") {
    // The folder holding the entry is held while its entries are acted on: nobody moves it away.
    c->movedWhileHeld = MoveFileW(Wide(c->folder + "\\inner").c_str(), Wide(c->folder + "\\inner_moved").c_str()) != 0;
  }
  RuleActOnEntry(c->act, entry, entry->listed->size, entry->listed->size, false);
  return true;
}

void ChangeThenSettle(NVerifiedFolder* folder, void* user) {
  Changing* c = static_cast<Changing*>(user);
  RuleActFolderDone(c->act, folder);
  // The sub-folder turns into a link to the outside folder after its parent listed it.
  if (Take(StringCopy(&folder->path)) == c->folder) {
    c->linked = MoveFileW(Wide(c->folder + "\\sub").c_str(), Wide(c->folder + "\\sub_old").c_str()) &&
                MakeFolderLink(Wide(c->folder + "\\sub"), Wide(c->outside));
  }
}

void CountRefused(const NString*, NFileActResult why, void* user) {
  CountActResult(static_cast<Changing*>(user)->act->result, why);
}

TEST_F(CleanExecWinTest, ChangesBetweenTheListingAndTheAct) {
  ASSERT_TRUE(env_.ok());
  const std::string folder = env_.Local() + "\\Temp";
  const std::string outside = env_.Base() + "\\outside";
  ASSERT_TRUE(CleanTestEnv::WriteFile(outside + "\\x", "outside"));
  for (const char* name : {"gone", "dir", "other", "grown", "touched", "kept", "held"}) {
    ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\" + name, name));
  }
  ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\sub\\x", "inside"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\inner\\x", "inner"));
  // Held open by another program that lets others delete it: the delete is taken and waits for it.
  HANDLE holder = CreateFileW(Wide(folder + "\\held").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);

  CleanTaskResult r = {};
  NRuleAct act;
  RuleActInit(&act, &r, nullptr, "t_changes", 0);
  Changing c = {folder, outside, &act};
  NVerifiedFolder root;
  VerifiedFolderInit(&root);
  ASSERT_EQ(kFileActOk, VerifiedFolderOpenCleanable(&root, folder.c_str(), nullptr));
  const NVerifiedWalkOps ops = {ChangeThenAct, ChangeThenSettle, CountRefused};
  EXPECT_TRUE(VerifiedWalk(&root, 0, &ops, &c));
  RuleActRelease(&act);
  VerifiedFolderRelease(&root);

  EXPECT_EQ(1u, r.failGone);
  EXPECT_EQ(1u, r.pending);
  EXPECT_FALSE(c.movedWhileHeld);
  EXPECT_TRUE(c.linked);  // the holder is closed below whatever happened
  // dir, other, grown and touched, and the sub-folder that became a link
  EXPECT_EQ(5u, r.failChanged);
  EXPECT_EQ(2u, r.ok);  // kept, inner\x
  EXPECT_EQ(0u, r.failOther + r.failLocked + r.failDenied);
  EXPECT_FALSE(CleanTestEnv::Exists(folder + "\\kept"));
  EXPECT_FALSE(CleanTestEnv::Exists(folder + "\\inner\\x"));
  EXPECT_TRUE(CleanTestEnv::Exists(folder + "\\dir"));
  EXPECT_EQ("another file under the same name", CleanTestEnv::Read(folder + "\\other"));
  EXPECT_EQ("written again since the listing", CleanTestEnv::Read(folder + "\\grown"));
  EXPECT_EQ("touched", CleanTestEnv::Read(folder + "\\touched"));
  EXPECT_EQ("outside", CleanTestEnv::Read(outside + "\\x"));
  EXPECT_TRUE(CleanTestEnv::Exists(folder + "\\held"));
  CloseHandle(holder);
  EXPECT_FALSE(CleanTestEnv::Exists(folder + "\\held"));  // gone with its holder's close

  // One file by its path: through a parent that is a link now, nothing is deleted.
  EXPECT_EQ("inside", CleanTestEnv::Read(folder + "\\sub_old\\x"));
  EXPECT_EQ(kDeleteFailed, DeleteFileClassified((folder + "\\sub\\x").c_str()));
  EXPECT_EQ("outside", CleanTestEnv::Read(outside + "\\x"));
  EXPECT_EQ(kDeleteDone, DeleteFileClassified((folder + "\\sub_old\\x").c_str()));
  EXPECT_FALSE(CleanTestEnv::Exists(folder + "\\sub_old\\x"));
}

}  // namespace
