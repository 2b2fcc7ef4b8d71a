// The handle-relative file layer: entries opened, created, listed, renamed and deleted below a held folder
// handle, and what stays true when another program exchanges that folder with a link to somewhere else
// between the open and the act (a host program does the exchange, as an attacker would).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ListingStandIn.h"
#include "NClasses/NFileAt.h"
#include "StartProcessWin.h"
#include "TempTree.h"
#include "TestLinks.h"
#include "TestText.h"
#include "UniqueName.h"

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

struct Seen {
  std::vector<std::string> names;
  std::vector<u64> indexes;
};

bool CollectSeen(const NFileAtEntry* e, void* user) {
  static_cast<Seen*>(user)->names.push_back(e->name);
  static_cast<Seen*>(user)->indexes.push_back(e->index);
  return true;
}

// A listing tells each entry's index, the one an open of it finds; one entry is found by name as the
// listing spells it.
TEST(FileAtWinTest, ListingsTellIndexesAndFindByName) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("d"));
  ASSERT_TRUE(t.WriteFile("d/a", "a"));
  ASSERT_TRUE(t.WriteFile("d/b", "b"));
  Handle dir;
  ASSERT_EQ(0u, OpenDir(t.Path("d"), &dir));
  Seen seen;
  EXPECT_EQ(0u, FileAtList(&dir.h, CollectSeen, &seen));
  ASSERT_EQ(2u, seen.names.size());
  for (size_t i = 0; i < 2; ++i) {
    Handle h;
    NFileAtInfo info;
    NString recorded = StringNull();
    ASSERT_EQ(0u, FileAtOpen(&dir.h, seen.names[i].c_str(), 0, kFileAtFile, &h.h));
    ASSERT_TRUE(FileAtQueryOpened(&h.h, &info, &recorded));
    EXPECT_EQ(seen.indexes[i], info.identity.index) << seen.names[i];
    std::string name = Take(recorded);
    EXPECT_EQ("\\" + seen.names[i], name.substr(name.size() - 2)) << name;
  }
  NFileAtEntry found;
  NString spelt = StringNull();
  EXPECT_EQ(0u, FileAtFind(&dir.h, "A", &found, &spelt));
  EXPECT_STREQ("a", found.name);
  EXPECT_EQ(seen.indexes[seen.names[0] == "a" ? 0 : 1], found.index);
  EXPECT_EQ(static_cast<u32>(ERROR_FILE_NOT_FOUND), FileAtFind(&dir.h, "c", &found, &spelt));
  StringRelease(&spelt);
}

// A listing that cannot show every entry says so: a name with no UTF-8 form (a lone surrogate) makes it
// an error, though the other entries are still given. Windows takes such a name from a program; Wine
// refuses it, so the listing stand-in shows a file of an ordinary name under it.
TEST(FileAtWinTest, ANameWithoutAUtf8FormMakesTheListingAnError) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("d"));
  ASSERT_TRUE(t.WriteFile("d/a", "a"));
  ASSERT_TRUE(t.WriteFile("d/x-y", "x"));
  ASSERT_TRUE(t.WriteFile("d/z", "z"));
  Handle dir;
  ASSERT_EQ(0u, OpenDir(t.Path("d"), &dir));
  ListingStandInScope standIn;
  SetListedNameForTests(L"x-y", L"x\xD800y");
  Seen seen;
  EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), FileAtList(&dir.h, CollectSeen, &seen));
  EXPECT_EQ(1, ListedNamesRenamedForTests());
  std::sort(seen.names.begin(), seen.names.end());
  EXPECT_EQ((std::vector<std::string>{"a", "z"}), seen.names);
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

// A transient file appears under its name only once kept, and a process that dies before (killed,
// here) leaves nothing: neither the name nor a name the file was written under.
TEST(FileAtWinTest, TransientFileAppearsOnlyWhenKept) {
  char child[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ZP_TRANSIENT_DIR", child, sizeof(child));
  if (n > 0 && n < sizeof(child)) {  // the process that is killed: a file written, never kept
    Handle dir;
    ASSERT_EQ(0u, OpenDir(child, &dir));
    NFileAtTransient t;
    FileAtTransientInit(&t);
    ASSERT_EQ(0u, FileAtTransientCreate(&dir.h, "killed", &t));
    ASSERT_TRUE(FileWriteAll(&t.file, BytesFromData("part", 4), nullptr));
    char readyName[MAX_PATH];
    n = GetEnvironmentVariableA("ZP_TRANSIENT_READY", readyName, sizeof(readyName));
    ASSERT_TRUE(n > 0 && n < sizeof(readyName));
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    ASSERT_NE(nullptr, ready);
    SetEvent(ready);
    WaitForSingleObject(GetCurrentProcess(), INFINITE);  // until killed
  }
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(tree.MakeDir("d"));
  ASSERT_TRUE(tree.WriteFile("d/taken", "first"));
  Handle dir;
  ASSERT_EQ(0u, OpenDir(tree.Path("d"), &dir));

  NFileAtTransient t;
  FileAtTransientInit(&t);
  u32 taken = FileAtTransientCreate(&dir.h, "taken", &t);
  EXPECT_TRUE(taken == ERROR_FILE_EXISTS || taken == ERROR_ALREADY_EXISTS) << taken;
  EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), FileAtTransientCreate(&dir.h, "a\\b", &t));
  EXPECT_EQ(-1, t.file.value);

  // Not kept: gone with the close.
  ASSERT_EQ(0u, FileAtTransientCreate(&dir.h, "dropped", &t));
  ASSERT_TRUE(FileWriteAll(&t.file, BytesFromData("dropped", 7), nullptr));
  FileAtTransientRelease(&t);
  EXPECT_EQ((std::vector<std::string>{"taken"}), tree.Names("d"));

  // Kept: under its name alone, with its bytes, one link.
  ASSERT_EQ(0u, FileAtTransientCreate(&dir.h, "kept", &t));
  ASSERT_TRUE(FileWriteAll(&t.file, BytesFromData("kept", 4), nullptr));
  ASSERT_EQ(0u, FileAtTransientKeep(&t));
  FileAtTransientRelease(&t);
  EXPECT_EQ((std::vector<std::string>{"kept", "taken"}), tree.Names("d"));
  EXPECT_EQ("kept", ReadAll(tree.Path("d/kept")));
  Handle kept;
  NFileAtInfo info;
  ASSERT_EQ(0u, FileAtOpen(&dir.h, "kept", 0, kFileAtFile, &kept.h));
  ASSERT_TRUE(FileAtQuery(&kept.h, &info));
  EXPECT_EQ(1u, info.links);

  // The name taken by someone else while the file is written: the keep fails (or, where the file holds
  // its name from the start, the other creation did) and the other file stays as it is.
  ASSERT_EQ(0u, FileAtTransientCreate(&dir.h, "raced", &t));
  HANDLE other = CreateFileW(Wide(tree.Path("d/raced")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  bool otherMade = other != INVALID_HANDLE_VALUE;
  DWORD put = 0;
  if (otherMade) WriteFile(other, "other", 5, &put, nullptr);
  if (otherMade) CloseHandle(other);
  EXPECT_EQ(otherMade, FileAtTransientKeep(&t) != 0);
  FileAtTransientRelease(&t);
  EXPECT_EQ(otherMade ? "other" : "<missing>", ReadAll(tree.Path("d/raced")));

  // Killed between its creation and its keep. The child names the event it sets by the name this process
  // gave it: the other run of this file has a child of its own.
  const std::string readyName = UniqueName("zp_transient_ready");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  ASSERT_NE(nullptr, ready);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=FileAtWinTest.TransientFileAppearsOnlyWhenKept";
  SetEnvironmentVariableA("ZP_TRANSIENT_DIR", tree.Path("d").c_str());
  SetEnvironmentVariableA("ZP_TRANSIENT_READY", readyName.c_str());
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  BOOL started = StartProcessW(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi);
  SetEnvironmentVariableA("ZP_TRANSIENT_DIR", nullptr);
  SetEnvironmentVariableA("ZP_TRANSIENT_READY", nullptr);
  ASSERT_TRUE(started);
  HANDLE waits[2] = {ready, pi.hProcess};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, INFINITE)) << "the child ended first";
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  std::vector<std::string> left = {"kept", "taken"};
  if (otherMade) left.insert(left.begin() + 1, "raced");
  EXPECT_EQ(left, tree.Names("d"));
}

}  // namespace
