// The handle-relative file layer: entries opened, created, listed, renamed and deleted below a held folder
// handle, and what stays true when another program exchanges that folder with a link to somewhere else
// between the open and the act (a host program does the exchange, as an attacker would).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NClasses/NFileAt.h"
#include "TempTree.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

std::string ReadAll(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(h, buffer, sizeof(buffer), &got, nullptr);
  CloseHandle(h);
  return std::string(buffer, got);
}

struct Handle {
  NFileHandle h;
  Handle() { FileHandleInit(&h); }
  ~Handle() { FileHandleClose(&h); }
};

u32 OpenDir(const std::string& path, Handle* out) {
  return FileAtOpenPath(("\\\\?\\" + path).c_str(), kFileAtList, kFileAtDirectory, &out->h);
}

bool CollectName(const NFileAtEntry* e, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(e->name);
  return true;
}

std::vector<std::string> List(const NFileHandle* dir) {
  std::vector<std::string> names;
  FileAtList(dir, CollectName, &names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileAtWinTest, EntriesBelowAHeldFolder) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("d"));
  ASSERT_TRUE(t.WriteFile("d/a.txt", "aa"));
  ASSERT_TRUE(t.MakeDir("d/sub"));
  Handle dir;
  ASSERT_EQ(0u, OpenDir(t.Path("d"), &dir));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), List(&dir.h));

  Handle a, again;
  ASSERT_EQ(0u, FileAtOpen(&dir.h, "a.txt", kFileAtReadData, kFileAtFile, &a.h));
  NFileAtInfo info, same;
  ASSERT_TRUE(FileAtQuery(&a.h, &info));
  EXPECT_EQ(2u, info.size);
  EXPECT_EQ(1u, info.links);
  ASSERT_EQ(0u, FileAtOpen(&dir.h, "A.TXT", 0, kFileAtAnyKind, &again.h));
  ASSERT_TRUE(FileAtQuery(&again.h, &same));
  EXPECT_TRUE(FileIdentityEquals(&info.identity, &same.identity));
  EXPECT_EQ(t.Path("d") + "\\a.txt", Take(FileAtFinalPath(&a.h, t.Path("d").c_str())));

  // Kinds, names that are not one segment, and missing entries.
  Handle x;
  EXPECT_NE(0u, FileAtOpen(&dir.h, "sub", 0, kFileAtFile, &x.h));
  EXPECT_EQ(static_cast<u32>(ERROR_DIRECTORY), FileAtOpen(&dir.h, "a.txt", 0, kFileAtDirectory, &x.h));
  EXPECT_EQ(static_cast<u32>(ERROR_FILE_NOT_FOUND), FileAtOpen(&dir.h, "none", 0, kFileAtAnyKind, &x.h));
  EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), FileAtOpen(&dir.h, "..", 0, kFileAtAnyKind, &x.h));
  EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), FileAtOpen(&dir.h, "sub\\..\\a.txt", 0, kFileAtAnyKind, &x.h));
  EXPECT_EQ(-1, x.h.value);

  // A new file, never over an existing one; a rename into another held folder, never replacing.
  Handle created, sub;
  EXPECT_EQ(static_cast<u32>(ERROR_ALREADY_EXISTS), FileAtCreate(&dir.h, "a.txt", &created.h));
  ASSERT_EQ(0u, FileAtCreate(&dir.h, "b.txt", &created.h));
  i32 written = 0;
  ASSERT_TRUE(FileWriteAll(&created.h, BytesFromData("bee", 3), &written));
  ASSERT_EQ(0u, FileAtOpen(&dir.h, "sub", kFileAtList, kFileAtDirectory, &sub.h));
  EXPECT_EQ(0u, FileAtRename(&created.h, &sub.h, "moved.txt"));
  FileHandleClose(&created.h);
  EXPECT_EQ("bee", ReadAll(t.Path("d/sub/moved.txt")));
  Handle b;
  ASSERT_EQ(0u, FileAtOpen(&sub.h, "moved.txt", kFileAtDelete, kFileAtFile, &b.h));
  EXPECT_NE(0u, FileAtRename(&b.h, &dir.h, "a.txt"));
  EXPECT_EQ("aa", ReadAll(t.Path("d/a.txt")));

  // Deletion takes effect at the last close; the mark can be taken back.
  EXPECT_EQ(0u, FileAtSetDeletePending(&b.h, true));
  EXPECT_EQ(0u, FileAtSetDeletePending(&b.h, false));
  FileHandleClose(&b.h);
  EXPECT_TRUE(t.Exists("d/sub/moved.txt"));
  ASSERT_EQ(0u, FileAtOpen(&sub.h, "moved.txt", kFileAtDelete, kFileAtFile, &b.h));
  EXPECT_EQ(0u, FileAtSetDeletePending(&b.h, true));
  FileHandleClose(&b.h);
  EXPECT_FALSE(t.Exists("d/sub/moved.txt"));
}

// The folder held is swapped for a link to another folder (whose files have the same names) after its
// handle was opened. What goes through the handle stays in the folder that was opened: listing, creating
// and writing. A delete marked on a file there never takes the other folder's file, even when the swap
// comes between the mark and the close (Windows deletes the file that was marked; Wine 8 deletes at the
// last close by the path it stored, and finds another file there, so it deletes nothing).
TEST(FileAtWinTest, ASwapAfterTheOpenLeadsNothingAway) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("tree"));
  ASSERT_TRUE(t.MakeDir("tree/sub"));
  ASSERT_TRUE(t.WriteFile("tree/sub/f", "inside"));
  ASSERT_TRUE(t.MakeDir("outside"));
  ASSERT_TRUE(t.WriteFile("outside/f", "outside"));
  ASSERT_TRUE(t.WriteFile("outside/only", "outside"));
  std::string swapper = BuildHostSwapper(Wide(t.Root()));
  if (swapper.empty() || !t.MakeHostSymlink("tree/lnk", t.Path("outside"))) GTEST_SKIP() << "no host exchange";
  Handle root, sub, f;
  ASSERT_EQ(0u, OpenDir(t.Path("tree"), &root));
  ASSERT_EQ(0u, FileAtOpen(&root.h, "sub", kFileAtList, kFileAtDirectory, &sub.h));
  ASSERT_EQ(0u, FileAtOpen(&sub.h, "f", kFileAtDelete, kFileAtFile, &f.h));
  ASSERT_EQ(0u, FileAtSetDeletePending(&f.h, true));
  ASSERT_TRUE(ExchangeNames(swapper, Wide(t.Path("tree/sub")), Wide(t.Path("tree/lnk"))));
  // Now tree\sub names the outside folder; the handle still holds the folder that was opened.
  EXPECT_EQ((std::vector<std::string>{"f"}), List(&sub.h));
  Handle made;
  ASSERT_EQ(0u, FileAtCreate(&sub.h, "new", &made.h));
  i32 written = 0;
  ASSERT_TRUE(FileWriteAll(&made.h, BytesFromData("made", 4), &written));
  FileHandleClose(&made.h);
  FileHandleClose(&f.h);
  ASSERT_TRUE(ExchangeNames(swapper, Wide(t.Path("tree/sub")), Wide(t.Path("tree/lnk"))));
  EXPECT_EQ("outside", ReadAll(t.Path("outside/f")));
  EXPECT_FALSE(t.Exists("outside/new"));
  EXPECT_EQ("made", ReadAll(t.Path("tree/sub/new")));
  EXPECT_EQ((std::vector<std::string>{"f", "only"}), t.Names("outside"));
}

}  // namespace
