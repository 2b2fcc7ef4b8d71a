// The test programs start and stop the runtime the way the process entry does: the main thread is
// adopted first, and the exit list runs when the tests are done.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "ExpectedSkip.h"
#ifdef _WIN32
#include "ExitWatchWin.h"
#endif
#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  // The start mark was left before any initialiser ran (tests/startmark).
  WatchForEarlyExit();
  // Natively each case is a CTest test of its own, which CTest shows as skipped; under Wine a file's cases
  // share one CTest test, which a skip must fail unless it is expected.
  WatchForUnexpectedSkips();
#endif
  int result = RUN_ALL_TESTS();
#ifdef _WIN32
  EarlyExitWatchDone();
#endif
  ExitListRun();
#ifdef _WIN32
  if (ReportUnexpectedSkips() > 0 && result == 0) result = 1;
#endif
  return result;
}
