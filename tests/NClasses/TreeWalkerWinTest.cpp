#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NClasses/NTreeWalker.h"
#include "TempTree.h"

namespace {

struct Seen {
  std::string path;
  std::string name;
  i32 depth;
  u64 size;
  bool directory;
  bool reparse;
  bool placeholder;
  bool hidden;
  i64 modified;
};

struct Recorder {
  std::vector<Seen> seen;
  int stopAt = 0;  // return false on this call (1-based); 0: never
  int filterCalls = 0;
  std::string refuse;  // the filter refuses a directory of this name
};

bool Record(const NWalkEntry* e, void* user) {
  Recorder* r = static_cast<Recorder*>(user);
  r->seen.push_back({StringData(&e->path), StringData(&e->name), e->depth, e->size, e->isDirectory != 0,
                     e->isReparse != 0, e->isPlaceholder != 0, e->isHidden != 0, e->modified});
  return r->stopAt == 0 || static_cast<int>(r->seen.size()) != r->stopAt;
}

bool Filter(const NWalkEntry* e, void* user) {
  Recorder* r = static_cast<Recorder*>(user);
  ++r->filterCalls;
  return r->refuse != StringData(&e->name);
}

int IndexOf(const Recorder& r, const std::string& name) {
  for (size_t i = 0; i < r.seen.size(); ++i) {
    if (r.seen[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// root: a.txt(1) b.txt(2) d1/{c.txt(3) d2/{e.txt(5)}} d3/{f.txt(6)}: a file's size follows its letter.
void MakeFixture(const TempTree& t) {
  ASSERT_TRUE(t.MakeDir("root"));
  ASSERT_TRUE(t.WriteFile("root/a.txt", "1"));
  ASSERT_TRUE(t.WriteFile("root/b.txt", "22"));
  ASSERT_TRUE(t.MakeDir("root/d1"));
  ASSERT_TRUE(t.WriteFile("root/d1/c.txt", "333"));
  ASSERT_TRUE(t.MakeDir("root/d1/d2"));
  ASSERT_TRUE(t.WriteFile("root/d1/d2/e.txt", "55555"));
  ASSERT_TRUE(t.MakeDir("root/d3"));
  ASSERT_TRUE(t.WriteFile("root/d3/f.txt", "666666"));
}

TEST(TreeWalkerWinTest, ReportsEveryEntryOncePerLevelThenDepthFirst) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  MakeFixture(t);
  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  // A trailing separator on the root must not double the separator in the reported paths.
  ASSERT_TRUE(WalkTree(&w, (t.Path("root") + "\\").c_str(), Record, &r));
  ASSERT_EQ(8u, r.seen.size());
  for (const Seen& s : r.seen) {
    std::string relative = s.path.substr(t.Path("root").size() + 1);
    EXPECT_EQ(s.depth, 1 + std::count(relative.begin(), relative.end(), '\\')) << s.path;
    EXPECT_EQ(s.name, relative.substr(relative.find_last_of('\\') + 1)) << s.path;
    EXPECT_EQ(s.directory ? 0u : static_cast<u64>(s.name[0] - 'a' + 1), s.size) << s.path;
  }
  // The root's four entries come first; then the directory reported last is entered first, and each one
  // is finished before the next.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1, r.seen[i].depth);
  bool d3First = IndexOf(r, "d3") > IndexOf(r, "d1");
  EXPECT_EQ(d3First, IndexOf(r, "f.txt") < IndexOf(r, "c.txt"));
  if (d3First) {
    EXPECT_EQ(IndexOf(r, "f.txt"), 4);
  }
  EXPECT_EQ(IndexOf(r, "d2") < IndexOf(r, "c.txt"), IndexOf(r, "e.txt") < IndexOf(r, "c.txt"));

  NWalkStats* s = WalkerStats(&w);
  EXPECT_EQ(5u, s->files);
  EXPECT_EQ(3u, s->directories);
  EXPECT_EQ(17u, s->bytes);
  EXPECT_EQ(17u, s->allocatedBytes);
  EXPECT_EQ(0u, s->errors);
  EXPECT_EQ(0u, s->skippedReparse);
}

// The walk reuses its name and path from entry to entry: a copy a callback keeps must still read as it was
// reported, not as a later entry.
struct Keeper {
  std::vector<NString> kept;
  std::vector<std::string> asReported;
  ~Keeper() {
    for (NString& s : kept) StringRelease(&s);
  }
};

bool Keep(const NWalkEntry* e, void* user) {
  Keeper* k = static_cast<Keeper*>(user);
  k->kept.push_back(StringCopy(&e->path));
  k->kept.push_back(StringCopy(&e->name));
  k->asReported.push_back(StringData(&e->path));
  k->asReported.push_back(StringData(&e->name));
  return true;
}

TEST(TreeWalkerWinTest, CopiesACallbackKeepsStayAsReported) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  MakeFixture(t);
  Keeper k;
  ASSERT_TRUE(WalkTreeLimited(t.Path("root").c_str(), 0, Keep, &k, nullptr));
  ASSERT_EQ(16u, k.kept.size());
  for (size_t i = 0; i < k.kept.size(); ++i) EXPECT_EQ(k.asReported[i], StringData(&k.kept[i])) << i;
}

TEST(TreeWalkerWinTest, RootMustBeAListableDirectory) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("empty"));
  ASSERT_TRUE(t.WriteFile("file.txt", "x"));
  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  EXPECT_TRUE(WalkTree(&w, t.Path("empty").c_str(), Record, &r));
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(0u, w.stats.files + w.stats.directories + w.stats.errors);

  for (const std::string& bad : {t.Path("missing"), t.Path("file.txt"), t.Path("missing\\deeper")}) {
    EXPECT_FALSE(WalkTree(&w, bad.c_str(), Record, &r)) << bad;
    EXPECT_EQ(1u, w.stats.errors) << bad;
  }
  EXPECT_TRUE(r.seen.empty());

  w.stats.files = 77;  // a null or empty root leaves the counters alone
  EXPECT_FALSE(WalkTree(&w, nullptr, Record, &r));
  EXPECT_FALSE(WalkTree(&w, "", Record, &r));
  EXPECT_EQ(77u, w.stats.files);
}

TEST(TreeWalkerWinTest, DepthLimitAndFilterDecideWhatIsEntered) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  MakeFixture(t);
  const std::string root = t.Path("root");
  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  WalkerSetCallbacks(&w, Filter, &r);
  WalkerSetMaxDepth(&w, 1);
  ASSERT_TRUE(WalkTree(&w, root.c_str(), Record, &r));
  EXPECT_EQ(4u, r.seen.size());
  EXPECT_EQ(0, r.filterCalls);  // nothing at the limit is a candidate for entering

  r = Recorder();
  r.refuse = "d1";
  WalkerSetMaxDepth(&w, 0);
  ASSERT_TRUE(WalkTree(&w, root.c_str(), nullptr, nullptr));  // the filter still applies without a callback
  EXPECT_EQ(3u, w.stats.files);  // a, b, f: nothing below d1
  EXPECT_EQ(2u, w.stats.directories);
  EXPECT_EQ(2, r.filterCalls);
}

TEST(TreeWalkerWinTest, StopsFromTheCallbackOrARaisedFlag) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  MakeFixture(t);
  const std::string root = t.Path("root");
  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  r.stopAt = 3;
  EXPECT_FALSE(WalkTree(&w, root.c_str(), Record, &r));
  EXPECT_EQ(3u, r.seen.size());
  EXPECT_EQ(3u, w.stats.files + w.stats.directories);  // the third entry is counted
  // The callback's stop is the walker's own flag; the next walk clears it and walks again.
  EXPECT_EQ(1, AtomicLoad(&w.stop));
  r = Recorder();
  EXPECT_TRUE(WalkTree(&w, root.c_str(), Record, &r));
  EXPECT_EQ(8u, r.seen.size());
  EXPECT_EQ(0, AtomicLoad(&w.stop));

  // A stop raised between walks belongs to no walk: the next one clears it at its start.
  r = Recorder();
  AtomicExchange(&w.stop, 1);
  EXPECT_TRUE(WalkTree(&w, root.c_str(), Record, &r));
  EXPECT_EQ(8u, r.seen.size());
}

TEST(TreeWalkerWinTest, LinksAreReportedButNeverEntered) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("tree"));
  ASSERT_TRUE(t.WriteFile("tree/own.txt", "1"));
  ASSERT_TRUE(t.MakeDir("outside"));
  ASSERT_TRUE(t.MakeDir("outside/sub"));
  ASSERT_TRUE(t.WriteFile("outside/secret.txt", "22"));
  // One link leads out of the tree, one back to its own root (a loop).
  if (!t.MakeHostSymlink("tree/out", t.Path("outside")) || !t.MakeHostSymlink("tree/loop", t.Path("tree"))) {
    GTEST_SKIP() << "no host symbolic links on this system";
  }
  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  ASSERT_TRUE(WalkTree(&w, t.Path("tree").c_str(), Record, &r));
  std::vector<std::string> names;
  for (const Seen& s : r.seen) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"loop", "out", "own.txt"}), names);
  for (const Seen& s : r.seen) {
    EXPECT_EQ(1, s.depth);
    if (s.name != "own.txt") {
      EXPECT_TRUE(s.directory && s.reparse) << s.name;
    }
  }
  EXPECT_EQ(2u, w.stats.skippedReparse);
  EXPECT_EQ(2u, w.stats.directories);
  EXPECT_EQ(1u, w.stats.bytes);

  NWalkStats measured;
  EXPECT_TRUE(MeasureTree(t.Path("tree").c_str(), &measured));
  EXPECT_EQ(1u, measured.files);
}

TEST(TreeWalkerWinTest, EntryFlagsAndTimes) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("root"));
  ASSERT_TRUE(t.WriteFile("root/hidden.txt", "x"));
  ASSERT_TRUE(t.WriteFile("root/old.txt", "x"));
  ASSERT_TRUE(SetFileAttributesA(t.Path("root/hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = CreateFileA(t.Path("root/old.txt").c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  u64 before1970 = 116444736000000000ull - 10000000ull * 86400;
  FILETIME ft = {static_cast<DWORD>(before1970), static_cast<DWORD>(before1970 >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);

  NTreeWalker w;
  WalkerInit(&w);
  Recorder r;
  ASSERT_TRUE(WalkTree(&w, t.Path("root").c_str(), Record, &r));
  ASSERT_EQ(2u, r.seen.size());
  const Seen& hidden = r.seen[static_cast<size_t>(IndexOf(r, "hidden.txt"))];
  const Seen& old = r.seen[static_cast<size_t>(IndexOf(r, "old.txt"))];
  EXPECT_TRUE(hidden.hidden);
  EXPECT_FALSE(old.hidden);
  EXPECT_EQ(0, old.modified);
  EXPECT_LT(std::llabs(hidden.modified - static_cast<i64>(time(nullptr))), 300);
}

TEST(TreeWalkerWinTest, WideTreesGrowTheStack) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("root"));
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(t.MakeDir("root/d" + std::to_string(i)));
    ASSERT_TRUE(t.WriteFile("root/d" + std::to_string(i) + "/f", "ab"));
  }
  NWalkStats s;
  EXPECT_TRUE(MeasureTree(t.Path("root").c_str(), &s));
  EXPECT_EQ(150u, s.directories);
  EXPECT_EQ(150u, s.files);
  EXPECT_EQ(300u, s.bytes);
}

TEST(TreeWalkerWinTest, MeasureTreeSizesAFolder) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("one", "1"));
  ASSERT_TRUE(t.WriteFile("two", "22"));
  NWalkStats s;
  ASSERT_TRUE(MeasureTree(t.Root().c_str(), &s));
  EXPECT_EQ(2u, s.files);
  EXPECT_EQ(3u, s.bytes);
  EXPECT_EQ(0u, s.directories);
  EXPECT_FALSE(MeasureTree(t.Path("missing").c_str(), &s));
  EXPECT_EQ(1u, s.errors);
  EXPECT_EQ(0u, s.files);
  EXPECT_TRUE(MeasureTree(t.Root().c_str(), nullptr));
}

}  // namespace
