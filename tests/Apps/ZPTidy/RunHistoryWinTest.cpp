// The history file on disk, inside a self-test sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataFolder.h"
#include "NClasses/NJsonReader.h"
#include "RunHistory.h"
#include "TestText.h"

namespace {

// Binary mode keeps "\n" as stored, so the checks below see the exact bytes. A file that cannot be
// opened gives "", the same as an empty one, and a caller cannot tell the two apart.
std::string ReadAll(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps "\n" from turning into "\r\n", which would change the lines under test. The
// folder must exist already, and a failed write is not reported.
void WriteAll(const std::string& path, const std::string& data, bool append) {
  std::ofstream out(Wide(path).c_str(), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << data;
}

// The listing parsed back, so that every test also checks that the reply is valid JSON.
struct Listing {
  // Stays -1 when the reply is no JSON object, so a broken reply cannot pass for an empty history,
  // whose count is 0.
  int count = -1;
  std::vector<std::string> tasks;
  unsigned long long quarantineFiles = 0;
  std::string quarantineText;
};

// A failed parse is recorded with EXPECT, since ASSERT cannot leave a function that returns a
// value; the object test then skips the fields and the defaults come back.
Listing List(int max) {
  NString json = ListHistory(max);
  Listing l;
  NJsonValue root;
  EXPECT_EQ(0, JsonParse(&root, StringData(&json))) << StringData(&json);
  if (JsonType(&root) == kJsonObject) {
    l.count = static_cast<int>(JsonNumber(JsonObjectGet(&root, "count")));
    const NJsonValue* items = JsonObjectGet(&root, "items");
    for (u64 i = 0; i < JsonArraySize(items); ++i) l.tasks.push_back(JsonString(JsonObjectGet(JsonArrayItem(items, i), "task")));
    l.quarantineFiles = static_cast<unsigned long long>(JsonNumber(JsonObjectGet(&root, "quarantineFiles")));
    l.quarantineText = JsonString(JsonObjectGet(&root, "quarantineText"));
    EXPECT_EQ(5u, JsonMemberCount(&root));  // items, count, quarantineBytes, quarantineFiles, quarantineText
  }
  // The names and the text were copied into std::string above, so the tree and the reply can be
  // released before the listing is returned.
  JsonFree(&root);
  StringRelease(&json);
  return l;
}

CleanTaskResult TaskRun(const char* task) {
  CleanTaskResult r = {};
  SetTaskName(&r, task);
  return r;
}

class RunHistoryWinTest : public testing::Test {
 protected:
  // The sandbox comes first because the path asked for next has to lie in it; without one the
  // ASSERT ends the set-up and the test body does not run.
  void SetUp() override {
    sandbox_ = Take(CreateSelfTestDataDir("history test"));
    ASSERT_FALSE(sandbox_.empty());
    path_ = Take(HistoryFilePath());
    CreateDirectoryW(Wide(sandbox_ + "\\data").c_str(), nullptr);  // the test writes the file itself
  }
  void TearDown() override { EXPECT_TRUE(RemoveSelfTestDataDir()); }
  std::string sandbox_, path_;
};

TEST_F(RunHistoryWinTest, FileLivesInTheDataFolder) {
  EXPECT_EQ(sandbox_ + "\\data\\history.jsonl", path_);
  // Nothing has been written yet: a missing history lists as empty, not as an error.
  EXPECT_EQ(0, List(0).count);
  CleanTaskResult r = TaskRun("clean");
  EXPECT_TRUE(AppendHistory(&r, "done"));
  std::string file = ReadAll(path_);
  EXPECT_EQ(0u, file.find("{\"task\":\"clean\",\"time\":"));
  EXPECT_EQ('\n', file.back());
  EXPECT_EQ(1u, std::count(file.begin(), file.end(), '\n'));
  EXPECT_TRUE(ClearHistory());
  EXPECT_EQ("", ReadAll(path_));
  EXPECT_EQ(0, List(50).count);
}

TEST_F(RunHistoryWinTest, ConcurrentAppendsStayWhole) {
  const int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        CleanTaskResult r = TaskRun(("worker_" + std::to_string(t)).c_str());
        r.ok = static_cast<u32>(i);
        // A long summary makes a torn write likely if appends were not whole.
        EXPECT_TRUE(AppendHistory(&r, std::string(300 + t * 50, static_cast<char>('a' + t)).c_str()));
      }
    });
  }
  // The file is read after the last append has returned, so exactly 8 * 40 = 320 lines are due.
  for (std::thread& th : threads) th.join();
  std::string file = ReadAll(path_);
  std::istringstream lines(file);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    NJsonValue v;
    EXPECT_EQ(0, JsonParse(&v, line.c_str())) << line.substr(0, 80);
    JsonFree(&v);
    ++n;
  }
  EXPECT_EQ(kThreads * kEach, n);
  // With 320 lines in the file, 50 shows that a maximum of 0 falls back to 50 rather than meaning
  // none or no limit.
  EXPECT_EQ(50, List(0).count);
  EXPECT_EQ(kThreads * kEach, List(1000).count);
}

// The fragment ends without a newline, so the next append has to put one in front of its own line;
// otherwise "next" would be glued to the fragment and lost with it. The listing skips the line
// that does not parse and gives the newest run first.
TEST_F(RunHistoryWinTest, TornLineNeitherSpoilsTheListingNorTheNextAppend) {
  CleanTaskResult first = TaskRun("first");
  ASSERT_TRUE(AppendHistory(&first, nullptr));
  // A writer that died half-way through its line.
  WriteAll(path_, "{\"task\":\"torn\",\"ti", true);
  CleanTaskResult next = TaskRun("next");
  ASSERT_TRUE(AppendHistory(&next, nullptr));
  Listing l = List(50);
  EXPECT_EQ(2, l.count);
  EXPECT_EQ((std::vector<std::string>{"next", "first"}), l.tasks);
  // The damaged line stays in the file on a line of its own: the history only grows by appends.
  EXPECT_NE(std::string::npos, ReadAll(path_).find("\"ti\n{\"task\":\"next\""));
}

TEST_F(RunHistoryWinTest, ListingLimitsAndQuarantineTotals) {
  std::string many;
  for (int i = 0; i < 1005; ++i) many += "{\"task\":\"t" + std::to_string(i) + "\"}\n";
  WriteAll(path_, many, false);
  // A request for 5000 is cut to the newest 1000 of t0 to t1004, so the last one listed is number
  // 1005 - 1000 = 5.
  Listing all = List(5000);
  EXPECT_EQ(1000, all.count);
  EXPECT_EQ("t1004", all.tasks.front());
  EXPECT_EQ("t5", all.tasks.back());
  EXPECT_EQ(3, List(3).count);

  std::string task = sandbox_ + "\\quarantine\\task1";
  // CreateDirectoryW makes one level, so this also needs the sandbox's quarantine folder to be
  // there already.
  ASSERT_TRUE(CreateDirectoryW(Wide(task).c_str(), nullptr));
  WriteAll(task + "\\000001.bin", std::string(10, 'x'), false);
  WriteAll(task + "\\index.txt", "000001.bin|C:\\x|10\n", false);
  Listing l = List(1);
  // The index counts as a file next to 000001.bin.
  EXPECT_EQ(2u, l.quarantineFiles);
  EXPECT_FALSE(l.quarantineText.empty());
}

// The seek leaves a gap, so the file is 67108864 + 15 bytes long with a valid line at either end,
// and neither is listed. The inner scope closes the stream before the listing reads the file.
// Clearing must still work on such a file and make the history usable again.
TEST_F(RunHistoryWinTest, OversizedFileListsEmpty) {
  {
    std::ofstream out(Wide(path_).c_str(), std::ios::binary);
    out << "{\"task\":\"old\"}\n";
    out.seekp(67108864);
    out << "{\"task\":\"new\"}\n";
  }
  EXPECT_EQ(0, List(50).count);
  ASSERT_TRUE(ClearHistory());
  CleanTaskResult r = TaskRun("after");
  ASSERT_TRUE(AppendHistory(&r, nullptr));
  EXPECT_EQ(1, List(50).count);
}

}  // namespace
