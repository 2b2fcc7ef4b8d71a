/*
 * Walks gtest's registered suites and returns true at the first one with this name that the
 * filters let run.
 */
#include "SuiteEnvironment.h"

#include <gtest/gtest.h>
#include <string.h>

bool RunsCasesOf(const char* suite) {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* s = unit->GetTestSuite(i);
    if (strcmp(s->name(), suite) == 0 && s->should_run()) return true;
  }
  return false;
}
