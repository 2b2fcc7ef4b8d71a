// The test programs start and stop the runtime the way the process entry does: the main thread is
// adopted first, and the exit list runs when the tests are done.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "ExpectedSkip.h"
#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"

// Under Wine the wrapper that starts a test program names a file to leave first thing: it tells a start
// that Wine ended before the program ran (tried once more) from a program that ran and died (which fails).
static void LeaveStartMark() {
  const char* mark = getenv("NIMBUS_TEST_START_MARK");
  if (!mark || !*mark) return;
  if (FILE* f = fopen(mark, "w")) fclose(f);
}

int main(int argc, char** argv) {
  LeaveStartMark();
  RuntimeInitMainThread();
  testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  // Natively each case is a CTest test of its own, which CTest shows as skipped; under Wine a file's cases
  // share one CTest test, which a skip must fail unless it is expected.
  WatchForUnexpectedSkips();
#endif
  int result = RUN_ALL_TESTS();
  ExitListRun();
#ifdef _WIN32
  if (ReportUnexpectedSkips() > 0 && result == 0) result = 1;
#endif
  return result;
}
