// The Explorer windows that the code under test opens with ShellExecute: a test closes the ones it caused,
// so that no window (nor the process behind it, which holds the handles it inherited, such as the test
// program's output) outlives the test.
#pragma once
#include <string>

// Ends every Explorer process whose command line names `path` (as "explorer.exe /select,<path>" does) and
// waits until each has ended; the number ended. The shell launch has created the process by the time it
// returns, so a process that is not found was never started or has ended already.
int EndExplorersShowing(const std::string& path);
