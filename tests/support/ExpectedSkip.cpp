/*
 * A listener gathers each skip whose message lacks the expected mark, and the report prints them
 * after the run and returns their number. It must be registered before the cases run, as it sees
 * only later results.
 */
#include "ExpectedSkip.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

const char kExpectedSkipMark[] = "expected skip: ";

namespace {

std::vector<std::string> g_unexpected;

class SkipWatch : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.skipped()) return;
    const char* message = result.message() ? result.message() : "";
    if (strncmp(message, kExpectedSkipMark, strlen(kExpectedSkipMark)) == 0) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // No test is current when a suite's shared set-up skips, so the pointer may be null here.
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "(set-up of a suite)";
    g_unexpected.push_back(name + ": " + (*message ? message : "(no reason given)"));
  }
};

}  // namespace

void WatchForUnexpectedSkips() { ::testing::UnitTest::GetInstance()->listeners().Append(new SkipWatch); }

int ReportUnexpectedSkips() {
  for (const std::string& s : g_unexpected) printf("[  FAILED  ] unexpected skip: %s\n", s.c_str());
  if (!g_unexpected.empty()) fflush(stdout);
  return static_cast<int>(g_unexpected.size());
}
