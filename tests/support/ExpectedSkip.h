// Skips that the system under test is expected to cause. Under Wine each test file's cases run together in
// one process, where a skipped case would pass unseen: there the program fails when a case skips without
// saying, with EXPECTED_SKIP, why that system is expected to make it skip (a processor without a feature,
// a guarantee the platform does not offer). Any other skip (a package missing, a server that did not start,
// a link that could not be made) is a fault to find.
#pragma once
#include <gtest/gtest.h>

// What an expected skip's message starts with.
extern const char kExpectedSkipMark[];

// Ends the case as skipped, expectedly; why says what makes this system skip it.
#define EXPECTED_SKIP(why) GTEST_SKIP() << kExpectedSkipMark << why

// Watches the cases of the program for skips not marked as expected. The count they make, after the cases
// ran, with each one named on standard output.
void WatchForUnexpectedSkips();
int ReportUnexpectedSkips();
