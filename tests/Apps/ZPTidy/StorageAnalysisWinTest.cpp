// test-option: serial
// The read-only analyses under Wine in a private world (CleanTestEnv): the space map of a fixture tree,
// the build-output and installer finders with their limits and exclusions, the overview and volumes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CleanTestEnv.h"
#include "Exclusions.h"
#include "NClasses/NJsonReader.h"
#include "StorageAnalysis.h"
#include "TestText.h"

namespace {

// Runs the read-only scans on small file trees with known sizes, parses each JSON reply and checks
// the order, counts and totals in it. A Json object parses in its constructor and frees the tree
// in its destructor if parsing succeeded. Nodes reached through operator[] belong to that tree, so
// the object must outlive them. Number and Text then read one member of an object node. Expected
// totals follow from the sizes passed to WriteFile, so changing a fixture file means recomputing
// them.
struct Json {
  NJsonValue root = {};
  bool ok = false;
  explicit Json(const std::string& text) { ok = JsonParse(&root, text.c_str()) == 0; }
  ~Json() {
    if (ok) JsonFree(&root);
  }
  const NJsonValue* operator[](const char* key) const { return JsonObjectGet(&root, key); }
};

// Values come back as double, which holds whole numbers exactly up to 2^53, far above the byte
// counts planted here.
double Number(const NJsonValue* v, const char* key) { return JsonNumber(JsonObjectGet(v, key)); }
// Returns a string of its own, which stays valid after the tree is freed.
std::string Text(const NJsonValue* v, const char* key) { return JsonString(JsonObjectGet(v, key)); }

class StorageAnalysisWinTest : public ::testing::Test {
 protected:
  // Each test asserts ok() itself as its first step, since this fixture has no SetUp.
  CleanTestEnv env_;
};

TEST_F(StorageAnalysisWinTest, SpaceMapOfAFixtureTree) {
  ASSERT_TRUE(env_.ok());
  const std::string root = env_.Base() + "\\space";
  // 70 folders that hold files, in walk order d00..d69 whatever their sizes; one without files.
  for (int i = 0; i < 70; ++i) {
    char name[8];
    snprintf(name, sizeof name, "d%02d", i);
    // Sizes rise with the walk order, from 10 bytes in d00 to 79 in d69. The first 64 folders met
    // are therefore not the 64 largest, and the two rules can be told apart.
    ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\" + name + "\\f.txt", std::string(size_t(10 + i), 'x')));
  }
  ASSERT_TRUE(CleanTestEnv::MakeDirs(root + "\\empty\\inner"));
  // The upper-case extension checks that categories ignore case, and the fixed time is compared
  // with mtime below.
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\clip.TS", std::string(500, 'v'), 1234567));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\Makefile", std::string(300, 'm')));

  // The 300 is the smallest size for the files list, and it is inclusive: Makefile has exactly 300
  // bytes and is listed, while the .txt files stop at 79.
  std::string reply = Take(SpaceScan(root.c_str(), 300, nullptr, nullptr));
  Json j(reply);
  ASSERT_TRUE(j.ok) << reply;
  EXPECT_EQ(0u, reply.find("{\"root\":\"")) << reply;
  EXPECT_EQ(kJsonTrue, JsonType(j["ok"]));
  // The first 64 folders met that hold files, largest first; six are in no folder, the empty one in none.
  const NJsonValue* dirs = j["dirs"];
  ASSERT_EQ(64u, JsonArraySize(dirs));
  double listed = 0;
  for (u64 i = 0; i < 64; ++i) {
    const NJsonValue* d = JsonArrayItem(dirs, i);
    listed += Number(d, "bytes");
    if (i > 0) EXPECT_GE(Number(JsonArrayItem(dirs, i - 1), "bytes"), Number(d, "bytes"));
    EXPECT_EQ(root + "\\" + Text(d, "name"), Text(d, "path"));
  }
  // The bound is the sum over all 70 folders, 700 + 2415 = 3115 bytes. With six folders left out
  // the listed sum must be smaller; d00 to d63 give 640 + 2016 = 2656.
  EXPECT_LT(listed, 70 * 10 + 69 * 70 / 2);
  EXPECT_EQ(std::string::npos, reply.find("\"empty\"")) << reply;
  const NJsonValue* files = j["files"];
  ASSERT_EQ(2u, JsonArraySize(files));
  EXPECT_EQ(root + "\\clip.TS", Text(JsonArrayItem(files, 0), "path"));
  EXPECT_EQ(1234567, Number(JsonArrayItem(files, 0), "mtime"));
  const NJsonValue* categories = j["categories"];
  // The categories keep fixed places and are not sorted by size: the documents hold 3115 bytes and
  // stand at index 4, behind the video with its 500.
  ASSERT_EQ(7u, JsonArraySize(categories));
  EXPECT_EQ("video", Text(JsonArrayItem(categories, 0), "id"));
  EXPECT_EQ(1, Number(JsonArrayItem(categories, 0), "files"));
  EXPECT_EQ(70, Number(JsonArrayItem(categories, 4), "files"));  // the .txt files are documents
  EXPECT_EQ(1, Number(JsonArrayItem(categories, 6), "files"));  // Makefile
  const NJsonValue* stats = j["stats"];
  // 70 text files, clip.TS and Makefile.
  EXPECT_EQ(72, Number(stats, "files"));
  // 70 numbered folders plus empty and inner; the root itself is not counted.
  EXPECT_EQ(72, Number(stats, "dirs"));
  EXPECT_EQ(0, Number(stats, "denied"));

  EXPECT_EQ("{\"error\":\"empty root\"}", Take(SpaceScan("", 0, nullptr, nullptr)));
  Json missing(Take(SpaceScan((root + "\\none").c_str(), 0, nullptr, nullptr)));
  EXPECT_EQ(kJsonFalse, JsonType(missing["ok"]));
  // A cancel raised before the walk gives a well-formed partial reply.
  volatile i32 cancel = 1;
  Json cancelled(Take(SpaceScan(root.c_str(), 0, nullptr, &cancel)));
  EXPECT_EQ(kJsonTrue, JsonType(cancelled["cancelled"]));
}

TEST_F(StorageAnalysisWinTest, BuildOutputsAreFoundByNameAndNeverEntered) {
  ASSERT_TRUE(env_.ok());
  const std::string dir = env_.Profile() + "\\Projects";
  const std::string projects = env_.Profile() + "\\Projects";
  ASSERT_TRUE(CleanTestEnv::WriteFile(dir + "\\node_modules\\pkg\\index.js", std::string(100, 'j'), 1000));
  // Lies inside an output folder that is already found, so it adds to that item's files and bytes
  // and makes no item of its own.
  ASSERT_TRUE(CleanTestEnv::WriteFile(dir + "\\node_modules\\pkg\\node_modules\\x.js", "x"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(dir + "\\app\\src\\__pycache__\\m.pyc", std::string(50, 'p')));
  // Four folders down is beyond the search depth, so this one is not reported.
  ASSERT_TRUE(CleanTestEnv::WriteFile(dir + "\\l1\\l2\\l3\\l4\\node_modules\\deep.js", "d"));
  // Folder names are matched with their case, so Node_Modules is not taken for a build output.
  ASSERT_TRUE(CleanTestEnv::WriteFile(dir + "\\app\\Node_Modules\\case.js", "c"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Profile() + "\\source\\repos\\web\\.next\\b.js", "n"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Profile() + "\\Code\\skip\\Pods\\p", "p"));
  // Excluding the parent folder also hides the Pods folder below it.
  ASSERT_TRUE(AddExclude((env_.Profile() + "\\Code\\skip").c_str()));

  // An empty text selects the default roots, which here find items under Projects and
  // source\repos.
  std::string reply = Take(DevPurgeScan("", nullptr, nullptr));
  Json j(reply);
  ASSERT_TRUE(j.ok) << reply;
  const NJsonValue* items = j["items"];
  ASSERT_EQ(3u, JsonArraySize(items)) << reply;
  EXPECT_EQ(projects + "\\node_modules", Text(JsonArrayItem(items, 0), "path"));
  EXPECT_EQ(2, Number(JsonArrayItem(items, 0), "files"));
  // 100 bytes from index.js and 1 from the nested x.js.
  EXPECT_EQ(101, Number(JsonArrayItem(items, 0), "size"));
  EXPECT_EQ(projects + "\\app\\src\\__pycache__", Text(JsonArrayItem(items, 1), "path"));
  EXPECT_EQ(".next", Text(JsonArrayItem(items, 2), "name"));
  EXPECT_EQ(3, Number(&j.root, "count"));
  // 101 + 50 + 1 bytes over the three items.
  EXPECT_EQ(152, Number(&j.root, "total"));
  EXPECT_EQ(kJsonFalse, JsonType(j["truncated"]));

  // A text of only separators names no root and never falls back to the defaults.
  Json none(Take(DevPurgeScan(" , ;  ;", nullptr, nullptr)));
  EXPECT_EQ(0u, JsonArraySize(none["items"]));
  // Blanks before a root are ignored, and a root that does not exist adds nothing. Node_Modules
  // also lies under app and is again left out.
  Json given(Take(DevPurgeScan(("  " + dir + "\\app;" + env_.Base() + "\\missing").c_str(), nullptr, nullptr)));
  ASSERT_EQ(1u, JsonArraySize(given["items"]));
  EXPECT_EQ("__pycache__", Text(JsonArrayItem(given["items"], 0), "name"));
}

TEST_F(StorageAnalysisWinTest, InstallersInDownloadsAndDesktop) {
  ASSERT_TRUE(env_.ok());
  const std::string downloads = env_.Profile() + "\\Downloads", desktop = env_.Profile() + "\\Desktop";
  // Exactly 1048576 bytes, the smallest size that counts, with an upper-case extension. The next
  // file is one byte short and is dropped.
  ASSERT_TRUE(CleanTestEnv::WriteFile(downloads + "\\setup.MSI", std::string(1048576, 's'), 5000));
  ASSERT_TRUE(CleanTestEnv::WriteFile(downloads + "\\short.msi", std::string(1048575, 's')));
  // Large enough, but a .zip is not taken for an installer.
  ASSERT_TRUE(CleanTestEnv::WriteFile(downloads + "\\photos.zip", std::string(1048576, 'z')));
  // Two folders down is too deep, while the bundle one folder down on the desktop is found.
  ASSERT_TRUE(CleanTestEnv::WriteFile(downloads + "\\a\\b\\deep.iso", std::string(1048576, 'i')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(desktop + "\\tools\\app.AppxBundle", std::string(1048577, 'a')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(desktop + "\\kept\\app.msix", std::string(1048577, 'k')));
  ASSERT_TRUE(AddExclude((desktop + "\\kept").c_str()));
  std::string reply = Take(InstallerScan(nullptr, nullptr));
  Json j(reply);
  ASSERT_TRUE(j.ok) << reply;
  const NJsonValue* items = j["items"];
  ASSERT_EQ(2u, JsonArraySize(items)) << reply;
  // First although it is one byte smaller than the bundle, so the list is not ordered by largest
  // size.
  EXPECT_EQ(env_.Profile() + "\\Downloads\\setup.MSI", Text(JsonArrayItem(items, 0), "path"));
  EXPECT_EQ("setup.MSI", Text(JsonArrayItem(items, 0), "name"));
  EXPECT_EQ(5000, Number(JsonArrayItem(items, 0), "mtime"));
  EXPECT_EQ("app.AppxBundle", Text(JsonArrayItem(items, 1), "name"));
  // 1048576 + 1048577 bytes.
  EXPECT_EQ(2097153, Number(&j.root, "total"));
  EXPECT_EQ(kInstallerNote, Text(&j.root, "note"));
}

TEST_F(StorageAnalysisWinTest, OverviewAndVolumes) {
  ASSERT_TRUE(env_.ok());
  Json o(Take(Overview()));
  ASSERT_TRUE(o.ok);
  const std::string state = Text(&o.root, "state");
  // Which state is reported depends on the machine running the test, so any of the three is
  // accepted.
  EXPECT_TRUE(state == "attention" || state == "normal" || state == "suggest") << state;
  EXPECT_EQ(kJsonTrue, JsonType(o["known"]));
  EXPECT_EQ("C:\\", Text(&o.root, "systemRoot"));
  EXPECT_EQ(37, Number(&o.root, "ruleCount"));
  EXPECT_GT(Number(&o.root, "total"), 0);
  // A whole percentage, rounded down: 399 free out of 1000 gives 39, not 40.
  EXPECT_EQ(std::floor(Number(&o.root, "free") * 100 / Number(&o.root, "total")), Number(&o.root, "freePercent"));

  Json v(Take(ListVolumes()));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ("C:\\", Text(&v.root, "systemRoot"));
  int system = 0;
  // Other volumes depend on the machine and are not checked; exactly one must be marked as the
  // system volume.
  for (u64 i = 0; i < JsonArraySize(v["volumes"]); ++i) {
    const NJsonValue* d = JsonArrayItem(v["volumes"], i);
    if (JsonType(JsonObjectGet(d, "system")) == kJsonTrue) {
      ++system;
      EXPECT_EQ("C:\\", Text(d, "root"));
      EXPECT_EQ(1, Number(d, "type"));
    }
  }
  EXPECT_EQ(1, system);
}

}  // namespace
