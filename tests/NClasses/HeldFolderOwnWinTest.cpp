// The way into the program's own folders: a folder opened and checked once, every folder and file below
// it reached through its handle. Plain folders and files act as files do; a link put at any level (the
// folder itself, a folder above it, a folder on the way, the file) makes every operation refuse with
// kHeldFolderChanged and leaves what the link points at untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NClasses/NHeldFolder.h"
#include "NClasses/NPathText.h"
#include "TempTree.h"
#include "TestText.h"

namespace {

struct Root {
  NHeldFolder r;
  Root() { HeldFolderInit(&r); }
  ~Root() { HeldFolderRelease(&r); }
};

std::string Bytes(const NByteArray* b) { return std::string(reinterpret_cast<const char*>(BytesData(b)), BytesSize(b)); }

std::string ReadFolderFile(const NHeldFolder* root, const char* relative) {
  NByteArray bytes = BytesEmpty();
  u32 error = HeldFolderReadFile(root, relative, 1 << 20, &bytes);
  std::string out = error == 0 ? Bytes(&bytes) : "<error " + std::to_string(error) + ">";
  BytesRelease(&bytes);
  return out;
}

u32 Append(const NHeldFolder* root, const char* relative, const std::string& text) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = HeldFolderOpenFile(root, relative, kHeldFolderAppend, &h);
  if (error == 0) {
    DWORD put = 0;
    WriteFile(reinterpret_cast<HANDLE>(h.value), text.data(), DWORD(text.size()), &put, nullptr);
  }
  FileHandleClose(&h);
  return error;
}

TEST(HeldFolderOwnWinTest, PlainFoldersAndFilesBelowTheRoot) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  Root root;
  ASSERT_EQ(0u, HeldFolderOpenOwn(&root.r, (t.Root() + "\\").c_str()));
  EXPECT_EQ(t.Root(), Take(StringCopy(&root.r.path)));
  EXPECT_TRUE(PathTextSame(StringData(&root.r.finalPath), t.Root().c_str()));

  // Appends create the file and its folders; every write lands at the end.
  EXPECT_EQ(0u, Append(&root.r, "data\\h.jsonl", "one\n"));
  EXPECT_EQ(0u, Append(&root.r, "data/h.jsonl", "two\n"));
  EXPECT_EQ("one\ntwo\n", ReadFolderFile(&root.r, "data\\h.jsonl"));
  // A replacement is whole and leaves no temporary file behind.
  EXPECT_EQ(0u, HeldFolderReplaceFile(&root.r, "data\\h.jsonl", "new", 3));
  EXPECT_EQ(0u, HeldFolderReplaceFile(&root.r, "data\\x.txt", "", 0));
  EXPECT_EQ("new", ReadFolderFile(&root.r, "data\\h.jsonl"));
  EXPECT_EQ((std::vector<std::string>{"h.jsonl", "x.txt"}), t.Names("data"));
  NByteArray bytes = BytesEmpty();
  EXPECT_EQ(kHeldFolderTooLarge, HeldFolderReadFile(&root.r, "data\\h.jsonl", 2, &bytes));
  EXPECT_EQ(kFileAtNotFound, HeldFolderReadFile(&root.r, "data\\missing", 10, &bytes));
  EXPECT_EQ(kFileAtNotFound, HeldFolderReadFile(&root.r, "nofolder\\missing", 10, &bytes));
  EXPECT_FALSE(t.Exists("nofolder"));  // reading creates nothing
  for (const char* bad : {"", "..\\x", "data\\..\\x", "data\\\\x", "a:b", "data\\"})
    EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), HeldFolderReadFile(&root.r, bad, 10, &bytes)) << bad;

  Root sub;
  EXPECT_EQ(kFileAtNotFound, HeldFolderOpenFolder(&root.r, "q\\run", 0, &sub.r));
  ASSERT_EQ(0u, HeldFolderOpenFolder(&root.r, "q\\run", kHeldFolderCreate, &sub.r));
  EXPECT_EQ(t.Path("q/run"), Take(StringCopy(&sub.r.path)));
  EXPECT_EQ(0u, HeldFolderReplaceFile(&sub.r, "index.seal", "s", 1));
  EXPECT_EQ("s", ReadFolderFile(&root.r, "q\\run\\index.seal"));
  NFileAtInfo info;
  EXPECT_EQ(0u, HeldFolderQuery(&root.r, "q\\run\\index.seal", &info));
  EXPECT_EQ(1u, info.size);
  Root file;
  EXPECT_EQ(kHeldFolderNotFolder, HeldFolderOpenFolder(&root.r, "data\\x.txt", 0, &file.r));
  EXPECT_EQ(0u, HeldFolderDeleteFile(&root.r, "q\\run\\index.seal"));
  EXPECT_EQ(0u, HeldFolderDeleteFile(&root.r, "q\\run\\index.seal"));  // gone already
  EXPECT_FALSE(t.Exists("q/run/index.seal"));
}

// Where the link goes, relative to the root folder "root" of a fresh tree: the root itself, the folder
// above it, the folder "data" on the way, or the file "data\f.txt" (a file link, a folder link, a link
// whose target is gone).
enum Where { kRootItself, kAboveRoot, kOnTheWay, kFileLink, kFolderInFilePlace, kDanglingFileLink };

struct LinkedWorld {
  TempTree t;
  std::string rootPath;  // what the program opens as its folder
  bool made = false;

  explicit LinkedWorld(Where where) {
    if (!t.ok() || !t.MakeDir("outside") || !t.WriteFile("outside/f.txt", "keep") || !t.MakeDir("outside/data") ||
        !t.WriteFile("outside/data/f.txt", "keep")) {
      return;
    }
    rootPath = t.Path("root");
    switch (where) {
      case kRootItself: made = t.MakeHostSymlink("root", t.Path("outside")); break;
      case kAboveRoot:
        made = t.MakeHostSymlink("above", t.Path("outside"));
        rootPath = t.Path("above/data");
        break;
      case kOnTheWay: made = t.MakeDir("root") && t.MakeHostSymlink("root/data", t.Path("outside/data")); break;
      case kFileLink:
        made = t.MakeDir("root") && t.MakeDir("root/data") && t.MakeHostSymlink("root/data/f.txt", t.Path("outside/f.txt"));
        break;
      case kFolderInFilePlace:
        made = t.MakeDir("root") && t.MakeDir("root/data") && t.MakeHostSymlink("root/data/f.txt", t.Path("outside/data"));
        break;
      case kDanglingFileLink:
        made = t.WriteFile("outside/gone.txt", "x") && t.MakeDir("root") && t.MakeDir("root/data") &&
               t.MakeHostSymlink("root/data/f.txt", t.Path("outside/gone.txt")) &&
               DeleteFileW(Wide(t.Path("outside/gone.txt")).c_str());
        break;
    }
  }
  // What the links point at is as it was: no file changed, none created.
  bool OutsideUntouched() {
    std::string a, b;
    return t.ReadFile("outside/f.txt", &a) && a == "keep" && t.ReadFile("outside/data/f.txt", &b) && b == "keep" &&
           t.Names("outside") == std::vector<std::string>({"data", "f.txt"}) &&
           t.Names("outside/data") == std::vector<std::string>({"f.txt"});
  }
};

TEST(HeldFolderOwnWinTest, ALinkAtAnyLevelIsRefusedAndWhatItPointsAtIsUntouched) {
  struct Op {
    const char* name;
    std::function<u32(const NHeldFolder*)> run;
  };
  const std::vector<Op> ops = {
      {"read", [](const NHeldFolder* r) {
         NByteArray b = BytesEmpty();
         u32 e = HeldFolderReadFile(r, "data\\f.txt", 100, &b);
         BytesRelease(&b);
         return e;
       }},
      {"append", [](const NHeldFolder* r) { return Append(r, "data\\f.txt", "evil"); }},
      {"open always", [](const NHeldFolder* r) {
         NFileHandle h;
         FileHandleInit(&h);
         u32 e = HeldFolderOpenFile(r, "data\\f.txt", kHeldFolderOpenAlways, &h);
         FileHandleClose(&h);
         return e;
       }},
      {"delete", [](const NHeldFolder* r) { return HeldFolderDeleteFile(r, "data\\f.txt"); }},
      {"folder", [](const NHeldFolder* r) {
         NHeldFolder sub;
         HeldFolderInit(&sub);
         u32 e = HeldFolderOpenFolder(r, "data\\new", kHeldFolderCreate, &sub);
         HeldFolderRelease(&sub);
         return e;
       }},
      {"replace", [](const NHeldFolder* r) { return HeldFolderReplaceFile(r, "data\\f.txt", "evil", 4); }},
  };
  const Where kWheres[] = {kRootItself, kAboveRoot, kOnTheWay, kFileLink, kFolderInFilePlace, kDanglingFileLink};
  for (Where where : kWheres) {
    LinkedWorld w(where);
    if (!w.made) GTEST_SKIP() << "no host links on this system";
    Root root;
    u32 error = HeldFolderOpenOwn(&root.r, w.rootPath.c_str());
    if (where == kRootItself || where == kAboveRoot) {
      EXPECT_EQ(kHeldFolderChanged, error) << where;
    } else {
      ASSERT_EQ(0u, error) << where;
      for (const Op& op : ops) {
        // The folder op does not reach the file, and Wine shows a link whose target is gone as no entry at
        // all to what only looks (a read, a delete finds nothing; a replacement takes the link's place):
        // what counts there is that nothing behind it changed.
        std::string name = op.name;
        if (name == "folder" && where >= kFileLink) continue;
        u32 got = op.run(&root.r);
        bool looksOnly = name == "read" || name == "delete" || name == "replace";
        if (where != kDanglingFileLink || !looksOnly) EXPECT_EQ(kHeldFolderChanged, got) << where << " " << name;
        EXPECT_TRUE(w.OutsideUntouched()) << where << " " << name;
      }
    }
    EXPECT_TRUE(w.OutsideUntouched()) << where;
  }
}

}  // namespace
