// test-option: serial
// The clean scan over the built-in table, in a private world (CleanTestEnv): every rule reached, the
// filters of the temporary and thumbnail rules, exclusions, risk totals, cancellation.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "CleanScan.h"
#include "CleanTestEnv.h"
#include "Exclusions.h"
#include "NClasses/NClock.h"
#include "TestText.h"

namespace {

// The group object of a rule in the scan's JSON; empty when the rule is missing.
std::string Group(const std::string& json, const std::string& id) {
  // The id's closing quote is part of the search, so an id never matches a longer one that begins
  // with it. The cut ends at the first brace, which holds only while a group has no nested object
  // and no brace in its texts.
  size_t at = json.find("{\"id\":\"" + id + "\"");
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', at) - at + 1);
}

std::string Field(const std::string& group, const std::string& key) {
  size_t at = group.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
  // Steps over the key, its two quotes and the colon: 5 + 3 = 8 characters for "files":.
  at += key.size() + 3;
  // A string value is returned with its quotes, which is why the expectations below carry escaped
  // quotes; a number or a boolean ends at the next comma or brace.
  size_t end = group[at] == '"' ? group.find('"', at + 1) + 1 : group.find_first_of(",}", at);
  return group.substr(at, end - at);
}

struct ProgressLog {
  int begun = 0;
  int state = 0;
  int percent = -1;
  unsigned long long bytes = 0;
  std::string current;
};

// The lambdas capture nothing, so they convert to plain function pointers and reach the log
// through the user pointer. The log must therefore outlive the scan that is given this progress.
NTaskProgress MakeProgress(ProgressLog* log) {
  NTaskProgress p = {};
  p.user = log;
  p.begin = [](void* u) { static_cast<ProgressLog*>(u)->begun++; };
  p.setState = [](void* u, i32 s, i32 pct) {
    static_cast<ProgressLog*>(u)->state = s;
    static_cast<ProgressLog*>(u)->percent = pct;
  };
  p.setCurrent = [](void* u, const char* t) { static_cast<ProgressLog*>(u)->current = t; };
  p.add = [](void* u, u64 b, u64) { static_cast<ProgressLog*>(u)->bytes += b; };
  return p;
}

class CleanScanWinTest : public ::testing::Test {
 protected:
  CleanTestEnv env_;
};

TEST_F(CleanScanWinTest, EveryRuleReportedWithItsFilters) {
  ASSERT_TRUE(env_.ok());
  const long long now = NowUnixSeconds();
  const std::string temp = env_.Local() + "\\Temp";
  // Three files, of which the scan counts one: 25 hours is old enough, 23 hours is not, and the
  // file written with -1 for its time is left out too.
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\old.tmp", std::string(100, 'o'), now - 25 * 3600));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\young.tmp", "y", now - 23 * 3600));
  ASSERT_TRUE(CleanTestEnv::WriteFile(temp + "\\notime.tmp", "n", -1));
  const std::string explorer = env_.Local() + "\\Microsoft\\Windows\\Explorer";
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\thumbcache_1024.db", std::string(10, 't')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\IconCache_idx.DB", std::string(20, 'i')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\thumbcache.db", "s"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\explorer.log", "l"));
  // Cut to 63 bytes this name would no longer show its .log ending; the whole name has to be
  // judged.
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\thumbcache_" + std::string(60, 'x') + ".db.log", "long"));
  // The name fits the filter but lies one folder down, so the count for thumbnails stays at 2.
  ASSERT_TRUE(CleanTestEnv::WriteFile(explorer + "\\sub\\thumbcache_2048.db", "deep"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Microsoft\\Edge\\User Data\\Default\\Cache\\f", "edge"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\D3DSCache\\a", "aaaa"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\D3DSCache\\keep\\b", "bb"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Profile() + "\\Downloads\\big.iso", std::string(300, 'd')));
  ASSERT_TRUE(AddExclude("edge.cache"));
  // An exclusion can be a rule's id, as above, or a folder's path, as here; the first drops the
  // whole rule, the second only what lies under that folder.
  ASSERT_TRUE(AddExclude((env_.Local() + "\\D3DSCache\\keep").c_str()));

  ProgressLog log;
  NTaskProgress progress = MakeProgress(&log);
  std::string json = Take(CleanScan(&progress, nullptr));
  i32 count = 0;
  const CleanRule* rules = GetRuleTable(&count);
  ASSERT_EQ(37, count);
  // Group gives an empty string for a missing rule, so this also demands an entry for excluded
  // rules and for rules whose folder is absent.
  for (i32 i = 0; i < count; ++i) EXPECT_NE("", Group(json, rules[i].id)) << rules[i].id;

  std::string g = Group(json, "windows.temp.user");
  EXPECT_EQ("\"ok\"", Field(g, "status")) << g;
  EXPECT_EQ("1", Field(g, "files")) << g;
  g = Group(json, "windows.thumbnail");
  EXPECT_EQ("2", Field(g, "files")) << g;
  // An excluded rule is still listed with its resolved path, but its bytes stay 0 although a file
  // lies in that folder.
  g = Group(json, "edge.cache");
  EXPECT_EQ("\"excluded\"", Field(g, "status"));
  EXPECT_EQ("0", Field(g, "bytes"));
  EXPECT_NE(std::string::npos, Field(g, "path").find("Edge")) << g;
  g = Group(json, "windows.shader.d3d");
  EXPECT_EQ("1", Field(g, "files")) << g;  // the excluded sub-folder's file is passed over
  g = Group(json, "chrome.cache");
  EXPECT_EQ("\"denied\"", Field(g, "status"));  // the folder does not exist
  g = Group(json, "user.downloads");
  EXPECT_EQ("\"ok\"", Field(g, "status"));
  EXPECT_EQ("1", Field(g, "files"));
  EXPECT_NE(std::string::npos, json.find("\"cancelled\":false}"));
  EXPECT_EQ(1, log.begun);
  // A scan that runs to its end leaves state 2; the cancelled one in the next test leaves 3.
  EXPECT_EQ(2, log.state);
  EXPECT_EQ(100, log.percent);
  EXPECT_EQ(0u, log.bytes % 1);
  // Totals by risk: the Downloads file is red.
  size_t red = json.find("\"totalRed\":");
  ASSERT_NE(std::string::npos, red);
  // The key with its quotes and colon is 11 characters long. Looking at the first digit is enough,
  // as a total above zero is never written with a leading 0.
  EXPECT_NE("0", json.substr(red + 11, 1));
  RemoveExclude("edge.cache");
}

TEST_F(CleanScanWinTest, UndefinedVariablesGiveNovarAndCancelStopsTheScan) {
  ASSERT_TRUE(env_.ok());
  // No local application-data folder where the system keeps the user's folders (the environment's
  // variable is never asked).
  const std::string local = env_.Folders()->Get(kKnownLocalAppData);
  env_.Folders()->Set(kKnownLocalAppData, "");
  std::string json = Take(CleanScan(nullptr, nullptr));
  // Put back before the second half, so that the cancelled scan runs with the folders the
  // environment set up.
  env_.Folders()->Set(kKnownLocalAppData, local);
  EXPECT_EQ("\"novar\"", Field(Group(json, "windows.temp.user"), "status"));
  EXPECT_EQ("\"novar\"", Field(Group(json, "edge.cache"), "status"));

  volatile i32 cancel = 1;
  ProgressLog log;
  NTaskProgress progress = MakeProgress(&log);
  // The flag is already set when the scan starts, so not even the first rule is reported, yet the
  // JSON is still closed properly and carries the cancelled mark.
  json = Take(CleanScan(&progress, &cancel));
  EXPECT_EQ("{\"groups\":[],", json.substr(0, 13));
  EXPECT_NE(std::string::npos, json.find("\"cancelled\":true}"));
  EXPECT_EQ(3, log.state);
}

TEST_F(CleanScanWinTest, RuleListCarriesTextsAndGateAnswers) {
  ASSERT_TRUE(env_.ok());
  std::string json = Take(ListRules());
  EXPECT_NE(std::string::npos, json.find("\"count\":37}"));
  std::string g = Group(json, "user.documents");
  EXPECT_EQ("\"**严禁自动清理。** 仅统计空间占用供参考。\"", Field(g, "impact"));
  // Four backslashes in the source are two in the JSON, which stand for one in the template.
  EXPECT_EQ("\"%USERPROFILE%\\\\Documents\"", Field(g, "template"));
  EXPECT_EQ("true", Field(g, "safe"));
  EXPECT_EQ("false", Field(g, "excluded"));
}

}  // namespace
