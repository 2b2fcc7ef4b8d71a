#include "ExitWatchWin.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Written by the main thread's listener, read when the process ends: fixed buffers, since the reader may
// run while the heap is being torn down.
char g_case[512];
char g_last[512];
volatile LONG g_done;
HANDLE g_mark = INVALID_HANDLE_VALUE;

void SayOnStderr(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(strlen(text)), &written, nullptr);
}

void SayWhere(const char* how) {
  char line[1400];
  if (g_case[0])
    snprintf(line, sizeof line, "test program: %s inside %s, before the case ended\n", how, g_case);
  else if (g_last[0])
    snprintf(line, sizeof line, "test program: %s between cases, after %s, before the cases were done\n", how,
             g_last);
  else
    snprintf(line, sizeof line, "test program: %s before the first case ran\n", how);
  SayOnStderr(line);
}

// The mark holds one line, rewritten in place.
void Mark(const char* what, const char* name) {
  if (g_mark == INVALID_HANDLE_VALUE) return;
  char line[600];
  int n = snprintf(line, sizeof line, "%s%s%s\n", what, *name ? " " : "", name);
  DWORD written = 0;
  SetFilePointer(g_mark, 0, nullptr, FILE_BEGIN);
  WriteFile(g_mark, line, DWORD(n), &written, nullptr);
  SetEndOfFile(g_mark);
}

class CaseFollower : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    snprintf(g_case, sizeof g_case, "%s.%s", info.test_suite_name(), info.name());
    Mark("running", g_case);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    memcpy(g_last, g_case, sizeof g_last);
    g_case[0] = 0;
    Mark("after", g_last);
  }
};

LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* info) {
  if (!g_done) {
    char how[160];
    snprintf(how, sizeof how, "exception 0x%08lx at %p on thread %lu ended the process",
             info ? info->ExceptionRecord->ExceptionCode : 0UL,
             info ? info->ExceptionRecord->ExceptionAddress : nullptr, GetCurrentThreadId());
    SayWhere(how);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void ReportExit() {
  if (!g_done) SayWhere("exit was called and the process ended");
}

}  // namespace

void WatchForEarlyExit() {
  const char* mark = getenv("NIMBUS_TEST_START_MARK");
  if (mark && *mark)
    g_mark = CreateFileA(mark, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // The mark is this program's alone: a test program a case starts (a child run of one of its cases) would
  // otherwise inherit the name and write its own cases over this program's, and an end of this program
  // would then be reported inside the child's case.
  SetEnvironmentVariableA("NIMBUS_TEST_START_MARK", nullptr);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseFollower);
  SetUnhandledExceptionFilter(ReportUnhandled);
  atexit(ReportExit);
}

void EarlyExitWatchDone() {
  InterlockedExchange(&g_done, 1);
  Mark("done", "");
}
