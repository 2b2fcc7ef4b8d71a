// test-option: serial
// The duplicate finder under Wine against an independent reference: a seeded Python generator builds
// the tree (groups of copies, equal sizes with other heads, equal edges with another middle, small and
// empty files, hard links, a link loop, 70 copies, CJK names, paths over 519 bytes) and groups it with
// hashlib; fdupes, where installed, is asked too. Then cancellation and exclusions on a small tree.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CleanTestEnv.h"
#include "DuplicateFinder.h"
#include "Exclusions.h"
#include "NClasses/NJsonReader.h"
#include "TestLinks.h"
#include "TestText.h"
#include "UnixServiceWin.h"

namespace {

const u64 kMinimum = 65536;

std::string ScriptPath() {
  std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/duplicate_tree.py";
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Json {
  NJsonValue root = {};
  bool ok = false;
  explicit Json(const std::string& text) { ok = JsonParse(&root, text.c_str()) == 0; }
  ~Json() {
    if (ok) JsonFree(&root);
  }
};

std::string Get(const NJsonValue* v, const char* key) { return JsonString(JsonObjectGet(v, key)); }

// Per content (size and hash): the files of every group, as inode numbers, and the group sizes.
struct Found {
  std::set<double> inodes;
  std::vector<int> split;
  int files = 0;
};

class DuplicateFinderWinTest : public ::testing::Test {
 protected:
  CleanTestEnv env_;
};

TEST_F(DuplicateFinderWinTest, MatchesTheHashlibReferenceAndFdupes) {
  ASSERT_TRUE(env_.ok());
  const std::string root = env_.Base() + "\\dupes", reference = env_.Base() + "\\reference.json";
  const std::string unixBase = UnixPathOf(Wide(env_.Base()));
  ASSERT_FALSE(unixBase.empty());
  ASSERT_TRUE(RunUnixCommand("/usr/bin/python3 " + Quote(ScriptPath()) + " " + Quote(unixBase + "/dupes") + " " +
                                 Quote(unixBase + "/reference.json") + " 12 " + std::to_string(kMinimum),
                             120));
  Json ref(ReadAll(reference));
  ASSERT_TRUE(ref.ok);
  const NJsonValue* files = JsonObjectGet(&ref.root, "files");
  std::map<std::string, double> inodeOf;
  std::map<std::string, double> sizeOf;
  for (u64 i = 0; i < JsonMemberCount(files); ++i) {
    const NJsonValue* pair = JsonMemberValue(files, i);
    std::string rel = JsonMemberName(files, i);
    sizeOf[rel] = JsonNumber(JsonArrayItem(pair, 0));
    inodeOf[rel] = JsonNumber(JsonArrayItem(pair, 1));
  }

  Json ours(Take(DuplicateScan(root.c_str(), kMinimum, nullptr, nullptr)));
  ASSERT_TRUE(ours.ok);
  EXPECT_EQ("true", std::string(JsonType(JsonObjectGet(&ours.root, "ok")) == kJsonTrue ? "true" : "false"));
  std::map<std::string, Found> found;
  std::set<std::string> listed;
  const NJsonValue* groups = JsonObjectGet(&ours.root, "groups");
  for (u64 g = 0; g < JsonArraySize(groups); ++g) {
    const NJsonValue* group = JsonArrayItem(groups, g);
    Found& f = found[Get(group, "sha256")];
    const NJsonValue* list = JsonObjectGet(group, "files");
    f.split.push_back(int(JsonArraySize(list)));
    for (u64 k = 0; k < JsonArraySize(list); ++k) {
      std::string path = Get(JsonArrayItem(list, k), "path");
      ASSERT_EQ(0u, path.find(root + "\\")) << path;
      EXPECT_TRUE(listed.insert(path).second) << "listed twice: " << path;
      std::string rel = path.substr(root.size() + 1);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      ASSERT_TRUE(inodeOf.count(rel)) << rel;
      // Two names of one file (hard links) are never two copies.
      EXPECT_TRUE(f.inodes.insert(inodeOf[rel]).second) << rel;
      f.files++;
    }
  }
  const NJsonValue* want = JsonObjectGet(&ref.root, "groups");
  EXPECT_EQ(JsonArraySize(want), found.size());
  std::set<std::set<double>> referenceGroups;
  for (u64 g = 0; g < JsonArraySize(want); ++g) {
    const NJsonValue* w = JsonArrayItem(want, g);
    std::set<double> inodes;
    const NJsonValue* list = JsonObjectGet(w, "inodes");
    for (u64 k = 0; k < JsonArraySize(list); ++k) inodes.insert(JsonNumber(JsonArrayItem(list, k)));
    std::vector<int> split;
    const NJsonValue* s = JsonObjectGet(w, "split");
    for (u64 k = 0; k < JsonArraySize(s); ++k) split.push_back(int(JsonNumber(JsonArrayItem(s, k))));
    referenceGroups.insert(inodes);
    const Found& f = found[Get(w, "sha256")];
    EXPECT_EQ(inodes, f.inodes) << Get(w, "sha256");
    std::vector<int> got = f.split;
    std::sort(got.rbegin(), got.rend());
    EXPECT_EQ(split, got) << Get(w, "sha256");
  }
  // fdupes groups the same tree on its own (links not followed, empty files left out); its groups,
  // cut to the finder's minimum and taken as files rather than names, are the reference's.
  ASSERT_TRUE(UnixFileExists("/usr/bin/fdupes")) << "fdupes is not installed (Debian package fdupes)";
  const std::string peerOut = unixBase + "/fdupes.txt";
  ASSERT_TRUE(RunUnixCommand("/usr/bin/fdupes -r -n -q " + Quote(unixBase + "/dupes") + " > " + Quote(peerOut), 120));
  std::istringstream lines(ReadAll(env_.Base() + "\\fdupes.txt"));
  std::set<std::set<double>> peerGroups;
  std::set<double> current;
  const std::string prefix = unixBase + "/dupes/";
  for (std::string line;;) {
    bool more = static_cast<bool>(std::getline(lines, line));
    if (!more || line.empty()) {
      if (current.size() >= 2) peerGroups.insert(current);
      current.clear();
      if (!more) break;
      continue;
    }
    std::string rel = line.substr(prefix.size());
    if (inodeOf.count(rel) && sizeOf[rel] >= kMinimum) current.insert(inodeOf[rel]);
  }
  EXPECT_EQ(referenceGroups, peerGroups);
}

TEST_F(DuplicateFinderWinTest, CancelDuringHashingAndExclusions) {
  ASSERT_TRUE(env_.ok());
  const std::string root = env_.Base() + "\\small";
  const std::string a(300000, 'a'), b(200000, 'b');
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\a1", a, 2000));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\a2", a, 1000));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\b1", b));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\skip\\b2", b));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\tiny1", std::string(100, 't')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\tiny2", std::string(100, 't')));

  struct Cancel {
    volatile i32 flag = 0;
    int hashes = 0;
  } cancel;
  NTaskProgress progress = {};
  progress.user = &cancel;
  // The third file to be hashed raises the cancel flag: the first two (the larger pair) are hashed.
  progress.setCurrent = [](void* u, const char* text) {
    Cancel* c = static_cast<Cancel*>(u);
    if (strncmp(text, "SHA-256: ", 9) == 0 && ++c->hashes == 3) c->flag = 1;
  };
  std::string json = Take(DuplicateScan(root.c_str(), 1000, &progress, &cancel.flag));
  EXPECT_NE(std::string::npos, json.find("\"cancelled\":true,\"groups\":[{\"hash\":")) << json;
  EXPECT_NE(std::string::npos, json.find("\"groupCount\":1,\"duplicateFiles\":1,\"wastedBytes\":300000,")) << json;
  // Oldest first.
  EXPECT_LT(json.find("\\\\a2\""), json.find("\\\\a1\"")) << json;

  ASSERT_TRUE(AddExclude((root + "\\skip").c_str()));
  json = Take(DuplicateScan(root.c_str(), 1000, nullptr, nullptr));
  EXPECT_NE(std::string::npos, json.find("\"groupCount\":1,")) << json;
  EXPECT_EQ(std::string::npos, json.find("\\\\b1\"")) << json;
  // The default minimum (1 MiB) leaves all of them out; no root, or a root that is not there.
  json = Take(DuplicateScan(root.c_str(), 0, nullptr, nullptr));
  EXPECT_NE(std::string::npos, json.find("\"ok\":true,\"cancelled\":false,\"groups\":[],\"groupCount\":0,")) << json;
  EXPECT_EQ("{\"error\":\"empty root\"}", Take(DuplicateScan("", 0, nullptr, nullptr)));
  json = Take(DuplicateScan((root + "\\none").c_str(), 0, nullptr, nullptr));
  EXPECT_NE(std::string::npos, json.find("\"ok\":false,")) << json;
}

}  // namespace
