// Under Wine each test file's cases run together in one process, so a process that ends from inside a
// case takes the whole file with it. The watch keeps the case under way in the start mark that
// scripts/wine/run-test.sh names ("running <case>", "after <case>", "done"), which the wrapper reports
// when the program ends any other way than by finishing its cases; and it says itself, on standard
// error, the case and the cause where the process still runs code of ours: exit called from a case or a
// thread, and an exception that no handler took.
#pragma once

// Follows the cases of the program from now on; call after InitGoogleTest.
void WatchForEarlyExit();
// Called when every case has run: an exit after this is the program's own.
void EarlyExitWatchDone();
