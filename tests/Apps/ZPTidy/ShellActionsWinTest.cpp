// Shell actions that need no desktop: the reveal fallback's folder rule, the retired scans, the text-file
// helpers and the system libraries' origin.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "NClasses/NString.h"
#include "ShellActions.h"
#include "SystemLibraries.h"
#include "TempTree.h"
#include "TestWait.h"
#include "TextFile.h"

namespace {

std::string Take(NString s) {
  std::string out(StringData(&s), size_t(StringLength(&s)));
  StringRelease(&s);
  return out;
}

// The page sends the path; only the parent folder of a local drive path that exists may be opened.
TEST(ShellActionsWinTest, TheRevealFallbackOpensOnlyAnExistingLocalFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.MakeDir("dir"));
  ASSERT_TRUE(tree.WriteFile("dir/program.exe", "MZ"));
  std::string root = tree.Root();
  EXPECT_EQ(root + "\\dir\\", Take(RevealFallbackFolder((root + "\\dir\\gone.txt").c_str())));
  EXPECT_EQ(root + "\\dir/", Take(RevealFallbackFolder((root + "\\dir/gone.txt").c_str())));
  const std::string refused[] = {
      root + "\\dir\\program.exe\\x",   // the "parent" is a program
      root + "\\missing\\x.txt",        // no such folder
      "\\\\server\\share\\x.txt",       // a network share
      "\\\\?\\C:\\windows\\x",          // a device path
      "https://example.com/x",          // a URL
      "relative\\x.txt",
      "x.txt",
      "",
  };
  for (const std::string& path : refused) EXPECT_EQ("", Take(RevealFallbackFolder(path.c_str()))) << path;
  // A path that no longer exists and whose "parent" is a program answers false without a launch.
  EXPECT_EQ("{\"ok\":false}", Take(RevealPaths(("{\"paths\":[\"" + root + "\\\\dir\\\\program.exe\\\\x\"]}").c_str())));
}

// The shell is asked to show only a folder that was checked and is held while it is shown: a folder that
// lies behind a link is neither opened nor shown, for an item that exists as for one that has vanished.
// The links sit above the item's own folder, which is a plain folder and passes the folder rule, so what
// refuses it is the held folder's final path.
TEST(ShellActionsWinTest, ARevealThroughALinkOpensNothing) {
  TempTree tree;
  ASSERT_TRUE(tree.MakeDir("outside") && tree.MakeDir("outside/deep") && tree.WriteFile("outside/deep/f.txt", "f") &&
              tree.MakeDir("plain"));
  ASSERT_TRUE(tree.MakeHostSymlink("link", tree.Path("outside")));
  ASSERT_TRUE(tree.MakeHostSymlink("plain/inner", tree.Path("outside")));
  for (const char* relative :
       {"link/deep/f.txt", "link/deep/gone.txt", "plain/inner/deep/f.txt", "plain/inner/deep/gone.txt"}) {
    std::string path = tree.Path(relative), args = "{\"paths\":[\"";
    ASSERT_EQ(path.substr(0, path.rfind('\\') + 1), Take(RevealFallbackFolder(path.c_str()))) << relative;
    for (char c : path) args += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ("{\"ok\":false}", Take(RevealPaths((args + "\"]}").c_str()))) << relative;
  }
}

// The real shell launch, observed: the parent folder of a path that no longer exists opens in Explorer
// (Wine's Explorer here), which the test then closes.
TEST(ShellActionsWinTest, RevealOpensTheParentOfAVanishedItemInExplorer) {
  TempTree tree;
  std::string name = "zp-reveal-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(tree.MakeDir(name));
  std::string args = "{\"paths\":[\"" + tree.Root() + "/" + name + "/gone.txt\"]}";
  for (size_t at = args.find('\\'); at != std::string::npos; at = args.find('\\', at + 2)) args.insert(at, "\\");
  EXPECT_EQ("{\"ok\":true}", Take(RevealPaths(args.c_str())));
  std::wstring title(name.begin(), name.end());
  HWND window = nullptr;
  for (DWORD end = GetTickCount() + DWORD(CaseLimitMs()); !window && LONG(GetTickCount() - end) < 0; SleepEx(20, FALSE))
    window = FindWindowW(L"ExplorerWClass", title.c_str());
  ASSERT_NE(nullptr, window) << "no Explorer window for " << name;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (process) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, DWORD(CaseLimitMs())));
    CloseHandle(process);
  }
}

TEST(ShellActionsWinTest, RetiredScansKeepTheirFixedReplies) {
  EXPECT_EQ("{\"supported\":false,\"items\":[],\"count\":0}", Take(UnsupportedListTask()));
  EXPECT_EQ(
      "{\"supported\":false,\"disabled\":true,\"targets\":[],\"items\":[],\"largeFiles\":[],\"count\":0,"
      "\"readyCount\":0,\"migratedCount\":0,\"largeFileCount\":0}",
      Take(MigrationRetired()));
}

TEST(ShellActionsWinTest, TextFilesReadUpToTheLimitAndWriteWhole) {
  TempTree tree;
  std::string path = tree.Path("a.json");
  EXPECT_TRUE(WriteTextFileAtomic(path.c_str(), "{\"x\":1}"));
  EXPECT_EQ("{\"x\":1}", Take(ReadTextFile(path.c_str(), 7)));
  EXPECT_EQ("", Take(ReadTextFile(path.c_str(), 6)));  // above the limit
  EXPECT_TRUE(WriteTextFileAtomic(path.c_str(), ""));
  EXPECT_EQ("", Take(ReadTextFile(path.c_str(), 100)));  // empty
  ASSERT_TRUE(tree.WriteFile("zero.txt", std::string("ab\0cd", 5)));
  EXPECT_EQ("ab", Take(ReadTextFile(tree.Path("zero.txt").c_str(), 100)));
  EXPECT_EQ("", Take(ReadTextFile(tree.Path("missing.txt").c_str(), 100)));
  EXPECT_FALSE(WriteTextFileAtomic(tree.Path("no/such/folder.txt").c_str(), "x"));
  EXPECT_EQ((std::vector<std::string>{"a.json", "zero.txt"}), tree.Names(""));  // no temporary file left
}

TEST(ShellActionsWinTest, SystemLibrariesComeFromTheSystemFolder) {
  PreloadSystemLibraries();
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  for (int i = 0; i < kSystemLibraryCount; ++i) {
    HMODULE module = GetModuleHandleW(kSystemLibraryNames[i]);
    ASSERT_NE(nullptr, module) << i;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    EXPECT_EQ(0, _wcsnicmp(path, system, n)) << i;
  }
}

}  // namespace
