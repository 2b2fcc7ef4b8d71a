// The test programs start and stop the runtime the way the process entry does: the main thread is
// adopted first, and the exit list runs when the tests are done.
#include <gtest/gtest.h>

#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  ExitListRun();
  return result;
}
