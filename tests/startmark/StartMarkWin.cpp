// Linked into every Windows program that CTest starts through scripts/wine/run-test.sh (the test programs
// and the benchmarks). Its first job is the start mark the wrapper names: it tells a start that Wine ended
// before the program ran (tried once more) from a program that ran and died (which fails and says so). It
// runs as the first constructor of the program, before any other static initialiser, so that a crash in
// one of those counts as a program that ran, never as a start to try again.
//
// Its second job is to keep what the program says: the standard streams are written at once, never held
// in a buffer, so that a program that ends from inside a case (exit, a crash, the time limit) still shows
// the case it was in and everything it printed up to then.
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor(101))) static void LeaveStartMark() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  const char* mark = getenv("NIMBUS_TEST_START_MARK");
  if (!mark || !*mark) return;
  if (FILE* f = fopen(mark, "w")) fclose(f);
}
