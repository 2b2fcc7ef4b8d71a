// Starts like ZPTidy.exe (the same loader entry and runtime start), installs the crash reporter with its
// folder under the folder given, records breadcrumbs and then dies in the way named:
//   CrashWinProbe <av|heap|stack|abort|twice> <folder>
// "twice" reports a continuable heap corruption, goes on, and then aborts: the abort must not be reported.
// probe-option: link:zptidy_app entry:ProcessEntry
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "CrashReporter.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NLog.h"
#include "ProcessEntry.h"

namespace {

LONG WINAPI ContinueAfterHeapReport(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == 0xC0000374 ? EXCEPTION_CONTINUE_EXECUTION
                                                                 : EXCEPTION_CONTINUE_SEARCH;
}

volatile uintptr_t g_nowhere = 0;

int ProbeMain(int argc, char** argv) {
  if (argc < 3) return 2;
  SetDataDirOverride(argv[2]);
  ZPCrash::Install("ZPTidy", "Zephra");
  EmitBreadcrumb("bridge", "zp.cleanScan", nullptr);
  EmitBreadcrumb("ui", "login", "user typed a Password here");
  EmitBreadcrumb("", "multi\nline", "a\r\nb");
  const char* mode = argv[1];
  if (!strcmp(mode, "av")) return *reinterpret_cast<volatile int*>(g_nowhere);
  if (!strcmp(mode, "heap")) RaiseException(0xC0000374, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  if (!strcmp(mode, "stack")) RaiseException(0xC00000FD, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  if (!strcmp(mode, "abort")) abort();
  if (!strcmp(mode, "twice")) {
    AddVectoredExceptionHandler(0, ContinueAfterHeapReport);
    RaiseException(0xC0000374, 0, 0, nullptr);
    abort();
  }
  return 2;
}

}  // namespace

// Never called: the loader enters at ProcessEntry; the C runtime's start code still wants a main.
int main(int argc, char** argv) { return ProbeMain(argc, argv); }

extern "C" void ProcessEntry() { ProcessEntryWith(ProbeMain); }
