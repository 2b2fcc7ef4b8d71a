// zp.trash: which picked items may go to the Recycle Bin and what the reply and the history say, with the
// shell move replaced (the shell's file operation is a stub under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataFolder.h"
#include "NClasses/NJsonReader.h"
#include "RecycleBin.h"
#include "RecycleStandIn.h"
#include "RunHistory.h"
#include "SafetyGate.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFile(const std::string& path, size_t bytes) { std::ofstream(path.c_str(), std::ios::binary) << std::string(bytes, 'x'); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> g_calls;
std::string g_bin;

// Stands in for the shell by the item's name: "move_" items go to a bin folder, "gone_" items are
// destroyed as a shell without a Recycle Bin would do, anything else stays where it is.
NRecycleOutcome FakeRecycle(const char* path) {
  g_calls.push_back(path);
  std::string p = path;
  std::string name = p.substr(p.find_last_of('\\') + 1);
  if (name.rfind("move_", 0) == 0) {
    return MoveFileA(path, (g_bin + "\\" + name).c_str()) ? kRecycleMoved : kRecycleNotMoved;
  }
  if (name.rfind("gone_", 0) == 0) {
    if (GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(path);
    } else {
      DeleteFileA(path);
    }
    return kRecycleDeleted;
  }
  return kRecycleNotMoved;
}

struct Entry {
  std::string path;
  bool ok;
  unsigned long long bytes;
  std::string why;
};

struct Reply {
  std::vector<Entry> results;
  int ok = -1, fail = -1;
  unsigned long long freed = 0;
  std::string freedText;
};

Reply Parse(const std::string& json) {
  Reply r;
  NJsonValue root;
  EXPECT_EQ(0, JsonParse(&root, json.c_str())) << json;
  const NJsonValue* results = JsonObjectGet(&root, "results");
  for (u64 i = 0; i < JsonArraySize(results); ++i) {
    const NJsonValue* e = JsonArrayItem(results, i);
    r.results.push_back({JsonString(JsonObjectGet(e, "path")), JsonType(JsonObjectGet(e, "ok")) == kJsonTrue,
                         static_cast<unsigned long long>(JsonNumber(JsonObjectGet(e, "bytes"))),
                         JsonString(JsonObjectGet(e, "why"))});
  }
  r.ok = static_cast<int>(JsonNumber(JsonObjectGet(&root, "ok")));
  r.fail = static_cast<int>(JsonNumber(JsonObjectGet(&root, "fail")));
  r.freed = static_cast<unsigned long long>(JsonNumber(JsonObjectGet(&root, "freed")));
  r.freedText = JsonString(JsonObjectGet(&root, "freedText"));
  JsonFree(&root);
  return r;
}

std::string Expand(const char* text) {
  char buffer[1024];
  DWORD n = ExpandEnvironmentStringsA(text, buffer, sizeof(buffer));
  return n > 0 && n <= sizeof(buffer) ? std::string(buffer) : std::string();
}

class TrashPathsWinTest : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = Take(CreateSelfTestDataDir("trash test"));
    ASSERT_FALSE(sandbox_.empty());
    // The picked items live beside the sandbox, not in it, so the Recycle Bin rules apply in full.
    items_ = sandbox_ + "_items";
    g_bin = items_ + "\\bin";
    ASSERT_TRUE(CreateDirectoryA(items_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(g_bin.c_str(), nullptr));
    g_calls.clear();
    SetRecycleFunction(FakeRecycle);
  }
  void TearDown() override {
    SetRecycleFunction(nullptr);
    RemoveTree(items_.c_str());
    EXPECT_TRUE(RemoveSelfTestDataDir());
  }
  std::string history() { return ReadAll(Take(HistoryFilePath())); }

  std::string sandbox_, items_;
};

TEST_F(TrashPathsWinTest, NoPathsNoMoveNoHistory) {
  EXPECT_EQ("{\"results\":[],\"ok\":0,\"fail\":0,\"freed\":0,\"freedText\":\"0 B\"}", Take(TrashPaths("{}")));
  EXPECT_EQ("{\"results\":[],\"ok\":0,\"fail\":0,\"freed\":0,\"freedText\":\"0 B\"}", Take(TrashPaths(nullptr)));
  EXPECT_EQ("", history());
}

TEST_F(TrashPathsWinTest, OnlyWhatReachedTheRecycleBinCountsAsMoved) {
  WriteFile(items_ + "\\move_a.txt", 1000);
  CreateDirectoryA((items_ + "\\move_dir").c_str(), nullptr);
  WriteFile(items_ + "\\move_dir\\x.bin", 2000);
  WriteFile(items_ + "\\gone_b.txt", 300);
  WriteFile(items_ + "\\stuck_c.txt", 400);
  const std::string system32 = Expand("%SystemRoot%\\System32");
  const std::string downloads = Expand("%USERPROFILE%\\Downloads");
  const std::string programs = Expand("%ProgramFiles%\\SomeApp");
  std::vector<std::string> picked = {
      items_ + "\\move_a.txt", items_ + "\\move_dir\\\\", items_ + "\\gone_b.txt", items_ + "\\stuck_c.txt",
      system32,                downloads,                 programs,                 "relative\\move_x",
      system32 + ".",
  };
  std::string args = "{\"paths\":[";
  for (size_t i = 0; i < picked.size(); ++i) args += (i ? ",\"" : "\"") + Escape(picked[i]) + "\"";
  args += "]}";

  Reply r = Parse(Take(TrashPaths(args.c_str())));
  ASSERT_EQ(picked.size(), r.results.size());
  struct Want {
    std::string path;
    bool ok;
    unsigned long long bytes;
    std::string why;
  };
  const std::vector<Want> want = {
      {items_ + "\\move_a.txt", true, 1000, ""},
      {items_ + "\\move_dir", true, r.results[1].bytes, ""},
      {items_ + "\\gone_b.txt", false, 0, kTrashDeletedInstead},
      {items_ + "\\stuck_c.txt", false, 0, kTrashMoveFailed},
      {system32, false, 0, kGateInsideSystem},
      {downloads, false, 0, kTrashUserTopFolder},
      {programs, false, 0, kTrashProgramFolder},
      {"relative\\move_x", false, 0, kGateNotDrivePath},
      {system32 + ".", false, 0, kGateInsideSystem},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].path, r.results[i].path) << i;
    EXPECT_EQ(want[i].ok, r.results[i].ok) << want[i].path;
    EXPECT_EQ(want[i].bytes, r.results[i].bytes) << want[i].path;
    EXPECT_EQ(want[i].why, r.results[i].why) << want[i].path;
  }
  EXPECT_GE(r.results[1].bytes, 2000u);
  EXPECT_EQ(2, r.ok);
  EXPECT_EQ(7, r.fail);
  EXPECT_EQ(1000 + r.results[1].bytes, r.freed);
  // Refused items never reach the move.
  EXPECT_EQ((std::vector<std::string>{items_ + "\\move_a.txt", items_ + "\\move_dir", items_ + "\\gone_b.txt",
                                      items_ + "\\stuck_c.txt"}),
            g_calls);
  EXPECT_TRUE(Exists(items_ + "\\stuck_c.txt"));

  std::string line = history();
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
  EXPECT_EQ(0u, line.find("{\"task\":\"recycle_bin\","));
  std::string counts = "\"candidate\":" + std::to_string(r.freed) + ",\"processed\":" + std::to_string(r.freed) +
                       ",\"volumeFreed\":0,\"ok\":2,\"quarantined\":0,\"failLocked\":0,\"failDenied\":0,"
                       "\"failGone\":0,\"failChanged\":0,\"failOther\":7,\"cancelled\":false,\"summary\":\"" +
                       std::string(kTrashSummary) + "\"}";
  EXPECT_NE(std::string::npos, line.find(counts)) << line;
}

TEST_F(TrashPathsWinTest, NothingMovedWritesNoHistory) {
  WriteFile(items_ + "\\gone_only.txt", 5);
  std::string args = "{\"paths\":[\"" + Escape(items_ + "\\gone_only.txt") + "\"]}";
  Reply r = Parse(Take(TrashPaths(args.c_str())));
  EXPECT_EQ(0, r.ok);
  EXPECT_EQ(1, r.fail);
  EXPECT_EQ(0u, r.freed);
  EXPECT_EQ("", history());
}

TEST_F(TrashPathsWinTest, LinkFreesNoneOfWhatItLeadsTo) {
  // Recycling a folder link moves the link alone; the data behind it stays and must not count as freed.
  std::string target = items_ + "\\target";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  WriteFile(target + "\\big.bin", 50000);
  std::string link = items_ + "\\link";
  std::wstring wideItems(items_.begin(), items_.end());
  if (!MakeFolderLink(wideItems + L"\\link", wideItems + L"\\target")) GTEST_SKIP() << "no folder links on this system";
  // The shell's part is not under test here: the move takes the link alone away, as the shell does.
  SetRecycleFunction([](const char* path) {
    std::string p = path;
    // The host removes a link itself where the system will not (rm never follows one).
    if (!RemoveDirectoryA(path)) RemoveTreeNoFollow(std::wstring(p.begin(), p.end()));
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES ? kRecycleMoved : kRecycleNotMoved;
  });
  std::string args = "{\"paths\":[\"" + Escape(link) + "\"]}";
  Reply r = Parse(Take(TrashPaths(args.c_str())));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((target + "\\big.bin").c_str()));
  RemoveTreeNoFollow(wideItems);
  ASSERT_EQ(1u, r.results.size());
  EXPECT_TRUE(r.results[0].ok);
  EXPECT_EQ(0u, r.results[0].bytes);
  EXPECT_EQ(0u, r.freed);
  EXPECT_NE(std::string::npos, history().find("\"candidate\":0,\"processed\":0,")) << history();
}

// What the racer does when the shell starts its move: a folder two levels above the picked file is renamed
// away and a link to another folder, holding a file of the same name at the same place, put in its stead.
std::string g_swapFolder, g_swapTarget;
bool g_swapped = false;

NRecycleOutcome SwapThenRecycle(const char* path) {
  g_swapped = MoveFileA(g_swapFolder.c_str(), (g_swapFolder + "_away").c_str()) != 0;
  if (g_swapped) {
    std::wstring link(g_swapFolder.begin(), g_swapFolder.end()), target(g_swapTarget.begin(), g_swapTarget.end());
    g_swapped = MakeFolderLink(link, target);
  }
  return FakeRecycle(path);
}

TEST_F(TrashPathsWinTest, AFolderSwappedForALinkAfterTheCheckTurnsTheMoveNowhereElse) {
  for (const char* dir : {"\\outer", "\\outer\\inner", "\\other", "\\other\\inner"})
    ASSERT_TRUE(CreateDirectoryA((items_ + dir).c_str(), nullptr)) << dir;
  WriteFile(items_ + "\\outer\\inner\\move_f.txt", 10);
  WriteFile(items_ + "\\other\\inner\\move_f.txt", 20);
  g_swapFolder = items_ + "\\outer";
  g_swapTarget = items_ + "\\other";
  g_swapped = false;
  SetRecycleFunction(SwapThenRecycle);
  std::string args = "{\"paths\":[\"" + Escape(items_ + "\\outer\\inner\\move_f.txt") + "\"]}";
  Reply r = Parse(Take(TrashPaths(args.c_str())));
  ASSERT_EQ(1u, g_calls.size());
  // The folders on the way are held while the shell works: the swap is refused, and what the shell is
  // given and moves is the file that was checked.
  EXPECT_FALSE(g_swapped);
  EXPECT_TRUE(Exists(items_ + "\\other\\inner\\move_f.txt"));
  EXPECT_EQ(20u, ReadAll(items_ + "\\other\\inner\\move_f.txt").size());
  EXPECT_EQ(10u, ReadAll(g_bin + "\\move_f.txt").size());
  ASSERT_EQ(1u, r.results.size());
  EXPECT_TRUE(r.results[0].ok) << r.results[0].why;

  // A folder on the way that already is a link when the move starts: nothing is moved through it.
  WriteFile(items_ + "\\other\\inner\\move_g.txt", 30);
  std::wstring wideItems(items_.begin(), items_.end());
  ASSERT_TRUE(MakeFolderLink(wideItems + L"\\linked", wideItems + L"\\other"));
  SetRecycleFunction(FakeRecycle);
  args = "{\"paths\":[\"" + Escape(items_ + "\\linked\\inner\\move_g.txt") + "\"]}";
  r = Parse(Take(TrashPaths(args.c_str())));
  EXPECT_TRUE(Exists(items_ + "\\other\\inner\\move_g.txt"));
  EXPECT_FALSE(Exists(g_bin + "\\move_g.txt"));
  ASSERT_EQ(1u, r.results.size());
  EXPECT_FALSE(r.results[0].ok);
}

TEST_F(TrashPathsWinTest, ShellMoveReportsOnlyWhatItDid) {
  SetRecycleFunction(nullptr);
  std::string file = items_ + "\\real.txt";
  WriteFile(file, 10);
  NRecycleOutcome outcome = RecycleFileOutcome(file.c_str());
  // Wherever the file is still present, nothing may claim it moved; where it is gone, the shell must
  // have put it into the Recycle Bin for a "moved".
  if (Exists(file)) {
    EXPECT_EQ(kRecycleNotMoved, outcome);
  } else {
    EXPECT_NE(kRecycleNotMoved, outcome);
  }
  EXPECT_EQ(kRecycleNotMoved, RecycleFileOutcome((items_ + "\\missing.txt").c_str()));
  EXPECT_FALSE(RecycleFile(""));
  EXPECT_FALSE(RecycleFile(nullptr));
}

}  // namespace
