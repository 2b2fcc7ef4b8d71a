// The test files of an area share one program, and each file's cases run in processes of their own. A
// global environment that one file registers is therefore set up in every process of the program; it
// asks this first, so that its work (certificates made, roots trusted, variables set) is done only where
// its own cases run, and no other file's cases run under it.
#pragma once

// Whether this run of the program runs any case of the test suite (filters applied). Valid from the
// environments' set-up on.
bool RunsCasesOf(const char* suite);
