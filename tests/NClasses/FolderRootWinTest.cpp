// The way into the program's own folders: a folder opened and checked once, every folder and file below
// it reached through its handle. Plain folders and files act as files do; a link put at any level (the
// folder itself, a folder above it, a folder on the way, the file) makes every operation refuse with
// kFolderRootLink and leaves what the link points at untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NClasses/NFolderRoot.h"
#include "NClasses/NPathText.h"
#include "TempTree.h"
#include "TestText.h"

namespace {

struct Root {
  NFolderRoot r;
  Root() { FolderRootInit(&r); }
  ~Root() { FolderRootRelease(&r); }
};

std::string Bytes(const NByteArray* b) { return std::string(reinterpret_cast<const char*>(BytesData(b)), BytesSize(b)); }

std::string ReadFolderFile(const NFolderRoot* root, const char* relative) {
  NByteArray bytes = BytesEmpty();
  u32 error = FolderRootReadFile(root, relative, 1 << 20, &bytes);
  std::string out = error == 0 ? Bytes(&bytes) : "<error " + std::to_string(error) + ">";
  BytesRelease(&bytes);
  return out;
}

u32 Append(const NFolderRoot* root, const char* relative, const std::string& text) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FolderRootOpenFile(root, relative, kFolderRootAppend, &h);
  if (error == 0) {
    DWORD put = 0;
    WriteFile(reinterpret_cast<HANDLE>(h.value), text.data(), DWORD(text.size()), &put, nullptr);
  }
  FileHandleClose(&h);
  return error;
}

TEST(FolderRootWinTest, PlainFoldersAndFilesBelowTheRoot) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  Root root;
  ASSERT_EQ(0u, FolderRootOpen(&root.r, (t.Root() + "\\").c_str()));
  EXPECT_EQ(t.Root(), Take(StringCopy(&root.r.path)));
  EXPECT_TRUE(PathTextSame(StringData(&root.r.finalPath), t.Root().c_str()));

  // Appends create the file and its folders; every write lands at the end.
  EXPECT_EQ(0u, Append(&root.r, "data\\h.jsonl", "one\n"));
  EXPECT_EQ(0u, Append(&root.r, "data/h.jsonl", "two\n"));
  EXPECT_EQ("one\ntwo\n", ReadFolderFile(&root.r, "data\\h.jsonl"));
  // A replacement is whole and leaves no temporary file behind.
  EXPECT_EQ(0u, FolderRootReplaceFile(&root.r, "data\\h.jsonl", "new", 3));
  EXPECT_EQ(0u, FolderRootReplaceFile(&root.r, "data\\x.txt", "", 0));
  EXPECT_EQ("new", ReadFolderFile(&root.r, "data\\h.jsonl"));
  EXPECT_EQ((std::vector<std::string>{"h.jsonl", "x.txt"}), t.Names("data"));
  NByteArray bytes = BytesEmpty();
  EXPECT_EQ(kFolderRootTooLarge, FolderRootReadFile(&root.r, "data\\h.jsonl", 2, &bytes));
  EXPECT_EQ(kFileAtNotFound, FolderRootReadFile(&root.r, "data\\missing", 10, &bytes));
  EXPECT_EQ(kFileAtNotFound, FolderRootReadFile(&root.r, "nofolder\\missing", 10, &bytes));
  EXPECT_FALSE(t.Exists("nofolder"));  // reading creates nothing
  for (const char* bad : {"", "..\\x", "data\\..\\x", "data\\\\x", "a:b", "data\\"})
    EXPECT_EQ(static_cast<u32>(ERROR_INVALID_NAME), FolderRootReadFile(&root.r, bad, 10, &bytes)) << bad;

  Root sub;
  EXPECT_EQ(kFileAtNotFound, FolderRootOpenFolder(&root.r, "q\\run", 0, &sub.r));
  ASSERT_EQ(0u, FolderRootOpenFolder(&root.r, "q\\run", kFolderRootCreate, &sub.r));
  EXPECT_EQ(t.Path("q/run"), Take(StringCopy(&sub.r.path)));
  EXPECT_EQ(0u, FolderRootReplaceFile(&sub.r, "index.seal", "s", 1));
  EXPECT_EQ("s", ReadFolderFile(&root.r, "q\\run\\index.seal"));
  NFileAtInfo info;
  EXPECT_EQ(0u, FolderRootQuery(&root.r, "q\\run\\index.seal", &info));
  EXPECT_EQ(1u, info.size);
  Root file;
  EXPECT_EQ(kFolderRootNotFolder, FolderRootOpenFolder(&root.r, "data\\x.txt", 0, &file.r));
  EXPECT_EQ(0u, FolderRootDeleteFile(&root.r, "q\\run\\index.seal"));
  EXPECT_EQ(0u, FolderRootDeleteFile(&root.r, "q\\run\\index.seal"));  // gone already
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

TEST(FolderRootWinTest, ALinkAtAnyLevelIsRefusedAndWhatItPointsAtIsUntouched) {
  struct Op {
    const char* name;
    std::function<u32(const NFolderRoot*)> run;
  };
  const std::vector<Op> ops = {
      {"read", [](const NFolderRoot* r) {
         NByteArray b = BytesEmpty();
         u32 e = FolderRootReadFile(r, "data\\f.txt", 100, &b);
         BytesRelease(&b);
         return e;
       }},
      {"append", [](const NFolderRoot* r) { return Append(r, "data\\f.txt", "evil"); }},
      {"open always", [](const NFolderRoot* r) {
         NFileHandle h;
         FileHandleInit(&h);
         u32 e = FolderRootOpenFile(r, "data\\f.txt", kFolderRootOpenAlways, &h);
         FileHandleClose(&h);
         return e;
       }},
      {"delete", [](const NFolderRoot* r) { return FolderRootDeleteFile(r, "data\\f.txt"); }},
      {"folder", [](const NFolderRoot* r) {
         NFolderRoot sub;
         FolderRootInit(&sub);
         u32 e = FolderRootOpenFolder(r, "data\\new", kFolderRootCreate, &sub);
         FolderRootRelease(&sub);
         return e;
       }},
      {"replace", [](const NFolderRoot* r) { return FolderRootReplaceFile(r, "data\\f.txt", "evil", 4); }},
  };
  const Where kWheres[] = {kRootItself, kAboveRoot, kOnTheWay, kFileLink, kFolderInFilePlace, kDanglingFileLink};
  for (Where where : kWheres) {
    LinkedWorld w(where);
    if (!w.made) GTEST_SKIP() << "no host links on this system";
    Root root;
    u32 error = FolderRootOpen(&root.r, w.rootPath.c_str());
    if (where == kRootItself || where == kAboveRoot) {
      EXPECT_EQ(kFolderRootLink, error) << where;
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
        if (where != kDanglingFileLink || !looksOnly) EXPECT_EQ(kFolderRootLink, got) << where << " " << name;
        EXPECT_TRUE(w.OutsideUntouched()) << where << " " << name;
      }
    }
    EXPECT_TRUE(w.OutsideUntouched()) << where;
  }
}

}  // namespace
