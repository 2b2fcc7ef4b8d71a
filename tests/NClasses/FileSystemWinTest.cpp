/*
 * Runs the file-system calls against real files in a temporary tree and compares results with what
 * lands on disk. Each test builds its own TempTree and checks ok() first, so no state passes
 * between tests. Descriptor calls follow open, write, close, and the contents are read back
 * through the tree once the descriptor is closed. Listings reach the tests through callbacks that
 * append to a vector passed as the user pointer. Failure is -1 for calls that return a descriptor
 * or count, and false for the rest.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "NClasses/NFileHelpers.h"
#include "NClasses/NFileSystem.h"
#include "TempTree.h"

namespace {

// The marker keeps an unreadable file apart from an empty one, which yields "", so a test that
// expects "" cannot pass because the file is gone.
std::string Contents(const TempTree& t, const std::string& relative) {
  std::string s;
  return t.ReadFile(relative, &s) ? s : "<missing>";
}

// Parallel vectors: names[i] and attributes[i] describe the same entry, which holds because
// Collect pushes to both on each call.
struct Listed {
  std::vector<std::string> names;
  std::vector<u32> attributes;
};

void Collect(const char* name, u32 attributes, void* user) {
  static_cast<Listed*>(user)->names.push_back(name);
  static_cast<Listed*>(user)->attributes.push_back(attributes);
}

// The kind goes into the string as a prefix, so one comparison checks name and kind together;
// after sorting, "d:" entries come before "f:" entries.
void CollectName(const char* name, bool isDirectory, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(isDirectory ? "d:" : "f:") + name);
}

// fileTime counts 100 ns units since 1601, as FILETIME does. Share mode 7 is read, write and
// delete, so other open handles do not block the call, and backup semantics let the path be a
// directory too.
bool SetWriteTime(const std::string& path, u64 fileTime) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME stores the low half first: the cast to DWORD keeps the low 32 bits, and the shift
  // supplies the high ones.
  FILETIME ft = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != 0;
}

TEST(FileSystemWinTest, OpenFlagsChooseAccessAndDisposition) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("f.txt", "abc"));
  const std::string existing = t.Path("f.txt"), missing = t.Path("m.txt");

  // Append alone: every write lands at the end of the existing file.
  i32 fd = FsOpen(existing.c_str(), kFsAppend);
  ASSERT_NE(-1, fd);
  EXPECT_EQ(1, FsWrite(fd, "Z", 1));
  FsClose(fd);
  EXPECT_EQ("abcZ", Contents(t, "f.txt"));

  // Exclusive creation fails because the file exists; the next two calls fail because neither
  // truncating nor reading creates a file without kFsCreate.
  EXPECT_EQ(-1, FsOpen(existing.c_str(), kFsCreate | kFsExclusive | kFsWrite));
  EXPECT_EQ(-1, FsOpen(missing.c_str(), kFsTruncate | kFsWrite));
  EXPECT_EQ(-1, FsOpen(missing.c_str(), kFsRead));
  EXPECT_EQ(-1, FsOpen(static_cast<const char*>(nullptr), kFsRead));

  fd = FsOpen(existing.c_str(), kFsWrite | kFsTruncate);
  ASSERT_NE(-1, fd);
  FsClose(fd);
  EXPECT_EQ("", Contents(t, "f.txt"));

  fd = FsOpen(missing.c_str(), kFsWrite | kFsCreate | kFsTruncate);
  ASSERT_NE(-1, fd);
  EXPECT_EQ(3, FsWrite(fd, "new", 3));
  FsClose(fd);
  EXPECT_EQ("new", Contents(t, "m.txt"));
}

TEST(FileSystemWinTest, WritesRefuseNegativeCountsAndBadDescriptors) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  i32 fd = FsOpen(t.Path("f.bin").c_str(), kFsWrite | kFsCreate);
  ASSERT_NE(-1, fd);
  const char data[] = "0123456789";
  // A negative count once reached WriteFile as a length near 4 GiB.
  EXPECT_EQ(-1, FsWrite(fd, data, -1));
  // INT32_MIN has no positive counterpart in 32 bits, so a check that negates the count first
  // would still see a negative number.
  EXPECT_EQ(-1, FsWrite(fd, data, INT32_MIN));
  // Null data with a positive count writes nothing and returns 0 here, whereas FsPwrite below
  // answers -1 to the same input.
  EXPECT_EQ(0, FsWrite(fd, nullptr, 5));
  EXPECT_EQ(0, FsWrite(fd, data, 0));
  EXPECT_EQ(-1, FsWrite(-1, data, 1));
  EXPECT_EQ(-1, FsWrite(0, data, 1));

  // The file is still empty, so writing 2 bytes at offset 4 makes it 6 bytes long, with bytes 0 to
  // 3 reading as zero.
  EXPECT_EQ(2, FsPwrite(fd, "AB", 2, 4));
  EXPECT_EQ(-1, FsPwrite(fd, "AB", 2, -1));
  EXPECT_EQ(-1, FsPwrite(fd, "AB", -2, 0));
  EXPECT_EQ(-1, FsPwrite(fd, nullptr, 2, 0));
  EXPECT_EQ(0, FsPwrite(fd, nullptr, 0, 0));
  EXPECT_EQ(-1, FsPwrite(0, "AB", 2, 0));
  EXPECT_TRUE(FsSync(fd));
  EXPECT_FALSE(FsSync(-1));
  EXPECT_FALSE(FsSync(0));
  FsClose(fd);
  // Closing -1 or 0 has to be harmless, so callers may close a descriptor whose open failed.
  FsClose(-1);
  FsClose(0);
  // The explicit length 6 is needed because the literal starts with a NUL, which would otherwise
  // end the string at once.
  EXPECT_EQ(std::string("\0\0\0\0AB", 6), Contents(t, "f.bin"));
}

TEST(FileSystemWinTest, StatReportsKindSizeHiddenAndUnixTimes) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("f.txt", "12345"));
  ASSERT_TRUE(t.MakeDir("d"));
  ASSERT_TRUE(t.WriteFile("old.txt", "x"));
  ASSERT_TRUE(SetFileAttributesA(t.Path("d").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // 1960-01-01 as a FILETIME: before the Unix epoch, so it reads as 0.
  ASSERT_TRUE(SetWriteTime(t.Path("old.txt"), 116444736000000000ull - 315619200ull * 10000000ull));

  NFileInfo info;
  ASSERT_TRUE(FsStat(t.Path("f.txt").c_str(), &info));
  EXPECT_TRUE(info.isFile && !info.isDirectory && !info.isLink && !info.hidden);
  EXPECT_EQ(5u, info.size);
  i64 now = static_cast<i64>(time(nullptr));
  // Five minutes of slack, in either direction, covers a file-system clock that differs from
  // time().
  EXPECT_LT(std::llabs(static_cast<i64>(info.modified) - now), 300);

  ASSERT_TRUE(FsLstat(t.Path("d").c_str(), &info));
  EXPECT_TRUE(info.isDirectory && !info.isFile && info.hidden);
  ASSERT_TRUE(FsStat(t.Path("old.txt").c_str(), &info));
  EXPECT_EQ(0u, info.modified);

  // Filling the struct with a non-zero pattern first proves that the failing call clears it,
  // rather than leaving fields that happened to be zero.
  memset(&info, 0xAB, sizeof(info));
  EXPECT_FALSE(FsStat(t.Path("missing").c_str(), &info));
  EXPECT_EQ(0u, info.size);  // zeroed on failure
  EXPECT_FALSE(info.isFile);
  EXPECT_FALSE(FsStat(t.Path("f.txt").c_str(), nullptr));
  EXPECT_FALSE(FsLstat(static_cast<const char*>(nullptr), &info));
}

TEST(FileSystemWinTest, DirectoriesRenameAndDelete) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(FsMkdir(t.Path("a").c_str()));
  EXPECT_FALSE(FsMkdir(t.Path("a").c_str()));
  EXPECT_FALSE(FsMkdir(t.Path("x/y").c_str()));  // no parents
  ASSERT_TRUE(t.WriteFile("a/f.txt", "1"));
  ASSERT_TRUE(t.WriteFile("g.txt", "2"));
  EXPECT_FALSE(FsRmdir(t.Path("a").c_str()));  // not empty
  // Renaming onto an existing file replaces it: a/f.txt held "1" and must now hold "2" from g.txt.
  EXPECT_TRUE(FsRename(t.Path("g.txt").c_str(), t.Path("a/f.txt").c_str()));
  EXPECT_EQ("2", Contents(t, "a/f.txt"));
  EXPECT_FALSE(FsRename(nullptr, t.Path("a/f.txt").c_str()));
  EXPECT_TRUE(FsDelete(t.Path("a/f.txt").c_str()));
  EXPECT_FALSE(FsDelete(t.Path("a/f.txt").c_str()));
  EXPECT_TRUE(FsRmdir(t.Path("a").c_str()));
  EXPECT_TRUE(t.Names("").empty());

  // The wrappers: one level, and "already there" counts for EnsureDirectory.
  EXPECT_TRUE(EnsureDirectory(t.Path("e").c_str()));
  EXPECT_TRUE(EnsureDirectory(t.Path("e").c_str()));
  ASSERT_TRUE(t.WriteFile("file", "1"));
  // "Already there" counts only for a directory; a plain file with that name is a failure.
  EXPECT_FALSE(EnsureDirectory(t.Path("file").c_str()));
  EXPECT_TRUE(IsDirectory(t.Path("e").c_str()));
  EXPECT_FALSE(IsDirectory(t.Path("file").c_str()));
  EXPECT_TRUE(PathExists(t.Path("file").c_str()));
  EXPECT_TRUE(DeleteFileUtf8(t.Path("file").c_str()));
  EXPECT_FALSE(PathExists(t.Path("file").c_str()));
  EXPECT_TRUE(RemoveDir(t.Path("e").c_str()));
  EXPECT_FALSE(PathExists(""));
  EXPECT_FALSE(RemoveDir(""));
}

TEST(FileSystemWinTest, ListDirReportsEntriesOnce) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("sub"));
  ASSERT_TRUE(t.WriteFile("a.txt", "1"));
  ASSERT_TRUE(t.WriteFile("sub/inner.txt", "1"));
  std::vector<std::string> names;
  // The count is 2, not 3 or more: sub/inner.txt is not descended into, and "." and ".." are not
  // reported.
  EXPECT_EQ(2, FsListDir(t.Root().c_str(), CollectName, &names));
  // Directory order depends on the file system, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"d:sub", "f:a.txt"}), names);
  names.clear();
  EXPECT_EQ(2, FsListDir((t.Root() + "\\").c_str(), CollectName, &names));  // trailing separator
  EXPECT_EQ(-1, FsListDir(t.Path("missing").c_str(), CollectName, &names));
  EXPECT_EQ(-1, FsListDir(t.Root().c_str(), nullptr, &names));
  EXPECT_EQ(-1, FsListDir("", CollectName, &names));
  ASSERT_TRUE(t.MakeDir("empty"));
  // An empty directory gives 0, which callers can tell from the -1 of a failed listing.
  EXPECT_EQ(0, FsListDir(t.Path("empty").c_str(), CollectName, &names));
}

TEST(FileSystemWinTest, PathsBeyondTheClassicLimitWork) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  std::string deep = t.Root();
  for (int i = 0; i < 4; ++i) {
    // Each level adds a separator and 100 characters, so four levels add 404 to the root's length
    // and pass MAX_PATH (260), while each single name stays below the usual 255 limit.
    deep += "\\" + std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(FsMkdir(deep.c_str())) << deep.size();
  }
  ASSERT_GT(deep.size(), 400u);
  const std::string file = deep + "\\f.txt", moved = deep + "\\g.txt";
  i32 fd = FsOpen(file.c_str(), kFsWrite | kFsCreate);
  ASSERT_NE(-1, fd);
  EXPECT_EQ(4, FsWrite(fd, "data", 4));
  FsClose(fd);
  NFileInfo info;
  ASSERT_TRUE(FsStat(file.c_str(), &info));
  EXPECT_EQ(4u, info.size);
  std::vector<std::string> names;
  EXPECT_EQ(1, FsListDir(deep.c_str(), CollectName, &names));
  EXPECT_TRUE(FsRename(file.c_str(), moved.c_str()));
  EXPECT_TRUE(FsDelete(moved.c_str()));
  EXPECT_TRUE(FsRmdir(deep.c_str()));
}

TEST(FileSystemWinTest, InvalidUtf8FailsEveryPosixLikeCall) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the path cannot
  // be decoded.
  const std::string bad = t.Path("bad\xC3(.txt");
  NFileInfo info;
  EXPECT_EQ(-1, FsOpen(bad.c_str(), kFsWrite | kFsCreate));
  EXPECT_FALSE(FsMkdir(bad.c_str()));
  EXPECT_FALSE(FsStat(bad.c_str(), &info));
  // The tree must stay empty: a lenient conversion would have created an entry under a substituted
  // name.
  EXPECT_TRUE(t.Names("").empty());
}

TEST(FileSystemWinTest, HostLinksAreSeenAsReparsePointsAndDanglingOnesHaveNoStat) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("target"));
  // Creating symbolic links can need a privilege or developer mode on Windows, so failure here
  // skips the test instead of failing it.
  if (!t.MakeHostSymlink("link", t.Path("target")) || !t.MakeHostSymlink("dangling", t.Path("gone"))) {
    GTEST_SKIP() << "no host symbolic links on this system";
  }
  Listed listed;
  // Three entries exist, but only "target" and "link" are counted.
  EXPECT_EQ(2, FsListDirAttributes(t.Root().c_str(), Collect, &listed));  // the dangling link is invisible
  for (size_t i = 0; i < listed.names.size(); ++i) {
    bool reparse = (listed.attributes[i] & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Comparing two booleans checks both directions: "link" must carry the reparse bit and
    // "target" must not.
    EXPECT_EQ(listed.names[i] == "link", reparse) << listed.names[i];
  }
  NFileInfo info;
  EXPECT_FALSE(FsStat(t.Path("dangling").c_str(), &info));
  EXPECT_FALSE(PathExists(t.Path("dangling").c_str()));
  // The link itself is a reparse point, yet IsDirectory follows it and answers for the target.
  EXPECT_TRUE(IsDirectory(t.Path("link").c_str()));

  EXPECT_FALSE(FsIsLinkOrJunction(nullptr));
  EXPECT_FALSE(FsIsLinkOrJunction(u""));
  // A real directory spelled with a trailing separator must not be taken for a link.
  std::string target = t.Path("target") + "\\";
  std::u16string wide(target.begin(), target.end());
  EXPECT_FALSE(FsIsLinkOrJunction(wide.c_str()));
}

}  // namespace
