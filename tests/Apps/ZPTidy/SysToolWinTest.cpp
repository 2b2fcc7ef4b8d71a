// The one-click tools, the memory view and the report export on a real system: the hidden-program
// launcher against a probe that exits 0, exits 1 or hangs past the limit; the DNS flush running the
// system's own ipconfig even when SystemRoot names a planted one; the trim's history line; the process
// list with a probe holding memory; the report file on the Desktop or in the data folder.
// test-option: timeout:180
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "CleanTestEnv.h"
#include "DataFolder.h"
#include "ExplorerWindowsWin.h"
#include "MemoryOptimize.h"
#include "NClasses/NFileHelpers.h"
#include "ProbeProcess.h"
#include "ReportExport.h"
#include "RunHistory.h"
#include "StartProcessWin.h"
#include "SysTool.h"
#include "TempTree.h"
#include "TestWait.h"
#include "UniqueName.h"

namespace {

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

std::string Text(NString s) {
  std::string out = StringData(&s);
  StringRelease(&s);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char chunk[4096];
  DWORD n = 0;
  while (h != INVALID_HANDLE_VALUE && ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) out.append(chunk, n);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return out;
}

std::string Probe() { return TestBinaryDir() + "ProgramWinProbe.exe"; }

i64 Launch(const std::string& arguments, u32 timeoutMs) {
  std::wstring app = Wide(Probe());
  std::wstring command = L"\"" + app + L"\" " + Wide(arguments);
  return RunHiddenProgram(app.c_str(), command.c_str(), timeoutMs);
}

// A named event that releases waiting probes when the test ends.
struct Release {
  std::string name;
  HANDLE event;
  HANDLE ready = nullptr;
  Release() {
    name = UniqueName("zptidy-systool");
    event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  }
  ~Release() {
    SetEvent(event);
    CloseHandle(event);
    if (ready) CloseHandle(ready);
  }
};

// A program that ends is given all the time a loaded machine may take to start it; only the one that
// never ends meets the flush's limit.
TEST(SysToolWinTest, TheLauncherGivesTheExitCodeOrTimedOutPastTheLimit) {
  EXPECT_EQ(0, Launch("exit 0", CaseLimitMs()));
  EXPECT_EQ(1, Launch("exit 1", CaseLimitMs()));
  Release release;
  EXPECT_EQ(kProgramTimedOut, Launch("wait " + release.name, kNetFlushTimeoutMs));
  std::wstring missing = Wide(TestBinaryDir() + "NoSuchProgram.exe");
  EXPECT_EQ(kProgramNotStarted, RunHiddenProgram(missing.c_str(), missing.c_str(), 1000));
}

// Wine's ipconfig answers /flushdns with 1, so the reply must say the flush did not complete, also when
// SystemRoot names a folder whose System32\ipconfig.exe would succeed.
TEST(SysToolWinTest, NetFlushRunsTheSystemsIpconfigWhateverSystemRootSays) {
  TempTree planted;
  ASSERT_TRUE(planted.MakeDir("System32"));
  ASSERT_TRUE(CopyFileW(Wide(Probe()).c_str(), Wide(planted.Path("System32/ipconfig.exe")).c_str(), FALSE));
  char saved[MAX_PATH] = {};
  GetEnvironmentVariableA("SystemRoot", saved, MAX_PATH);
  SetEnvironmentVariableA("SystemRoot", planted.Root().c_str());
  std::string upper = Text(RunSysTool("NET_FLUSH"));
  SetEnvironmentVariableA("SystemRoot", saved);
  EXPECT_EQ("{\"ok\":false,\"tool\":\"net_flush\",\"message\":\"DNS 缓存刷新命令未能完成。\"}", upper);
}

TEST(SysToolWinTest, MemTrimAnswersAndRecordsItsRunInTheHistory) {
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  std::string reply = Text(RunSysTool("Mem_Trim"));
  EXPECT_EQ(0u, reply.find("{\"ok\":true,\"tool\":\"mem_trim\",\"trimmedProcesses\":")) << reply;
  for (const char* key : {",\"freedBytes\":", ",\"freedText\":\"", "\",\"availAfterText\":\"", "\",\"loadBefore\":",
                          ",\"loadAfter\":", ",\"message\":\"已整理 "})
    EXPECT_NE(std::string::npos, reply.find(key)) << key;
  std::string history = Text(ListHistory(50));
  EXPECT_NE(std::string::npos, history.find("\"task\":\"sys_mem_trim\"")) << history;
  EXPECT_NE(std::string::npos, history.find("已整理 ")) << history;
}

TEST(SysToolWinTest, TheMemoryViewListsALargeProcessAndTrimsOnlyTheOneNamed) {
  Release release;
  release.ready = CreateEventA(nullptr, TRUE, FALSE, (release.name + "-ready").c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + Probe() + "\" hold 48 " + release.name;
  ASSERT_TRUE(StartProcessA(nullptr, &command[0], FALSE, 0, nullptr, &si, &pi));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(release.ready, DWORD(CaseLimitMs())));
  std::string listed = Text(OptimizeMemory("{\"action\":\"list\"}"));
  EXPECT_EQ(0u, listed.find("{\"supported\":true,\"ok\":true,\"totalBytes\":")) << listed;
  EXPECT_NE(std::string::npos, listed.find(",\"trimmedCount\":0,")) << listed;
  std::string entry = "{\"pid\":" + std::to_string(pi.dwProcessId) + ",\"name\":\"ProgramWinProbe.exe\",\"path\":\"";
  EXPECT_NE(std::string::npos, listed.find(entry)) << listed;

  std::string trimmed =
      Text(OptimizeMemory(("{\"action\":\"OPTIMIZE\",\"pid\": " + std::to_string(pi.dwProcessId) + "}").c_str()));
  EXPECT_NE(std::string::npos, trimmed.find(",\"trimmedCount\":1,")) << trimmed;
  SetEvent(release.event);
  WaitForSingleObject(pi.hProcess, DWORD(CaseLimitMs()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The path a successful export names, unescaped.
std::string ReportPath(const std::string& reply) {
  std::string path = reply.substr(19, reply.size() - 21), unescaped;
  for (size_t i = 0; i < path.size(); ++i) unescaped += path[i] == '\\' ? path[++i] : path[i];
  return unescaped;
}

// Each export shows its file in Explorer, which the test ends again: a window left open would outlive the
// test, holding what the test program's process handed down to it.
TEST(SysToolWinTest, TheReportGoesToTheDesktopOrElseToTheDataFolder) {
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  std::string desktop = env.Profile() + "\\Desktop";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(desktop));
  std::string reply = Text(ExportReport("{\"title\":\"A<B & C\",\"html\":\"line\"}"));
  ASSERT_EQ(0u, reply.find("{\"ok\":true,\"path\":\"")) << reply;
  std::string unescaped = ReportPath(reply);
  EndExplorersShowing(unescaped);
  EXPECT_EQ(0u, unescaped.find(desktop)) << unescaped;
  EXPECT_EQ(desktop.size() + 1, unescaped.find("Zephra_System_Report_")) << unescaped;
  std::string document = ReadAll(unescaped);
  EXPECT_NE(std::string::npos, document.find("<title>A&lt;B &amp; C</title>"));
  EXPECT_NE(std::string::npos, document.find("<pre>line</pre>"));

  ASSERT_TRUE(DeleteFileW(Wide(unescaped).c_str()));
  ASSERT_TRUE(RemoveDirectoryW(Wide(desktop).c_str()));
  NString data = DataDir();
  std::string dataDir = StringData(&data);
  StringRelease(&data);
  reply = Text(ExportReport("{}"));
  ASSERT_EQ(0u, reply.find("{\"ok\":true,\"path\":\"")) << reply;
  EndExplorersShowing(ReportPath(reply));
  std::string escapedData;
  for (char c : dataDir) escapedData += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(19u, reply.find(escapedData)) << reply << " " << dataDir;
  EXPECT_EQ(19 + escapedData.size(), reply.find("\\\\Zephra_System_Report_")) << reply;  // joined with "\\"
}

}  // namespace
