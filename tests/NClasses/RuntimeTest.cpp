#include <gtest/gtest.h>

#include "ProbeProcess.h"

namespace {

TEST(RuntimeTest, ProcessLifecycleExitCodes) {
  struct Case {
    const char* mode;
    int want;
  };
  // "late-alloc": an exit callback that runs after the runtime's teardown allocates; the runtime comes
  // back up for it and the process still ends cleanly. "race": two threads allocate before start-up.
  const Case cases[] = {{"clean", 0}, {"late-alloc", 0}, {"race", 0}};
  for (const Case& c : cases) {
    ProbeResult r = RunProbe("RuntimeProbe", c.mode);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(c.want, r.exitCode) << c.mode << "\n" << r.err;
  }
}

}  // namespace
