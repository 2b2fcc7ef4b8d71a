// A test program that ends from inside a case leaves the case in its start mark, for the wrapper that
// started it to report, and says itself how it ended where it still runs: the program runs one of its own
// cases as a child here, made to end each way.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <thread>

#include "ChildOutputWin.h"
#include "StartProcessWin.h"

namespace {

const char kModeVariable[] = "NIMBUS_EXIT_WATCH_MODE";

struct ChildRun {
  bool started = false;
  DWORD exitCode = 0;
  std::string out, err, mark;
};

ChildRun RunChildCase(const char* mode) {
  ChildRun run;
  // The mark as the wrapper makes it: an empty file of the working folder, named in the environment.
  std::string mark = "exit-watch-mark-" + std::to_string(GetCurrentProcessId()) + "-" + mode;
  HANDLE markFile = CreateFileA(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (markFile != INVALID_HANDLE_VALUE) CloseHandle(markFile);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = std::wstring(L"\"") + self +
                         L"\" --gtest_filter=ExitWatchWinTest.DISABLED_EndsAsTold --gtest_also_run_disabled_tests";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &sa, 0);
  CreatePipe(&errRead, &errWrite, &sa, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  SetEnvironmentVariableA(kModeVariable, mode);
  SetEnvironmentVariableA("NIMBUS_TEST_START_MARK", mark.c_str());
  run.started = StartProcessW(nullptr, &command[0], TRUE, 0, nullptr, &si, &pi) != 0;
  SetEnvironmentVariableA(kModeVariable, nullptr);
  SetEnvironmentVariableA("NIMBUS_TEST_START_MARK", nullptr);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (run.started) {
    WaitReading(pi.hProcess, outRead, &run.out, errRead, &run.err);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  if (FILE* f = fopen(mark.c_str(), "rb")) {
    char text[600];
    size_t n = fread(text, 1, sizeof text, f);
    run.mark.assign(text, n);
    fclose(f);
  }
  DeleteFileA(mark.c_str());
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Run only as the child of the case below, which names the way to end in the environment.
TEST(ExitWatchWinTest, DISABLED_EndsAsTold) {
  const char* mode = getenv(kModeVariable);
  ASSERT_NE(nullptr, mode);
  printf("said before the end\n");
  std::string how = mode;
  if (how == "exit") exit(3);
  if (how == "ExitProcess") ExitProcess(4);
  if (how == "thread-crash") {
    std::thread([] {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }).join();
  }
  if (how == "assertion") EXPECT_EQ(1, 2) << "the assertion's own reason";
}

TEST(ExitWatchWinTest, EveryWayOutNamesTheCaseAndHow) {
  const std::string kCase = "ExitWatchWinTest.DISABLED_EndsAsTold";
  struct Way {
    const char* mode;
    DWORD exitCode;    // 0: any code but 0
    const char* says;  // on its own output, where the process still runs code of ours
    std::string mark;
  };
  const Way kWays[] = {
      {"exit", 3, "test program: exit was called and the process ended inside ", "running " + kCase + "\nexit 3\n"},
      {"ExitProcess", 4, "", "running " + kCase + "\n"},
      {"thread-crash", 0, "test program: exception 0xc0000005 at ", "running " + kCase + "\n"},
      {"assertion", 1, "the assertion's own reason", "done\nexit 1\n"},
  };
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.mode);
    ChildRun run = RunChildCase(w.mode);
    ASSERT_TRUE(run.started);
    std::string log = run.out + run.err;
    if (w.exitCode) EXPECT_EQ(w.exitCode, run.exitCode) << log;
    else EXPECT_NE(0u, run.exitCode) << log;
    EXPECT_TRUE(Has(log, "said before the end")) << log;
    EXPECT_TRUE(Has(log, w.says)) << log;
    EXPECT_TRUE(Has(log, kCase)) << log;
    // What the wrapper reads: the case under way, or the end of every case when the program ended itself;
    // then the code of an end through exit, which stands if Wine's server kills the process as it leaves.
    EXPECT_EQ(w.mark, run.mark);
  }
}

// The wrapper names its mark to every test program it starts (CTest runs every one through it); from the
// watch's start on, the environment a case hands to the programs it starts no longer holds the name.
TEST(ExitWatchWinTest, ProgramsACaseStartsDoNotInheritTheMark) {
  char value[8];
  EXPECT_EQ(0u, GetEnvironmentVariableA("NIMBUS_TEST_START_MARK", value, sizeof value));
}
