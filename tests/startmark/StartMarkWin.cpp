// Linked into every Windows program that CTest starts through scripts/wine/run-test.sh (the test programs
// and the benchmarks). Its first job is the start mark the wrapper names: it tells a start that Wine ended
// before the program ran (tried once more) from a program that ran and died (which fails and says so). It
// runs as the first constructor of the program, before any other static initialiser, so that a crash in
// one of those counts as a program that ran, never as a start to try again.
//
// Its second job is to keep what the program says: the standard streams are written at once, never held
// in a buffer, so that a program that ends from inside a case (exit, a crash, the time limit) still shows
// the case it was in and everything it printed up to then.
//
// Its third job is the program's own exit code. Wine's server kills (SIGKILL) a process whose last thread
// has ended but whose host process has not left half a second later, which a loaded machine brings about;
// the shell then sees 137 whatever the program ended with. Every end through exit (the return from main
// included: the programs are linked with --wrap=exit) adds "exit <code>" to the mark, which the wrapper
// takes in place of such a kill, and says so.
#include <stdio.h>
#include <stdlib.h>

namespace {

// Whole: a case may change the working folder, and the name leaves the environment once the test watch
// has read it (tests/support/ExitWatchWin.cpp).
char g_mark[1024];

}  // namespace

__attribute__((constructor(101))) static void LeaveStartMark() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  const char* mark = getenv("NIMBUS_TEST_START_MARK");
  if (!mark || !*mark) return;
  if (FILE* f = fopen(mark, "w")) fclose(f);
  if (!_fullpath(g_mark, mark, sizeof g_mark)) g_mark[0] = 0;
}

extern "C" void __real_exit(int code) __attribute__((noreturn));

// Added after whatever line the mark holds (the test watch keeps the case under way there), and never
// makes the file: the wrapper removes it once the program has ended.
extern "C" void __wrap_exit(int code) {
  if (g_mark[0]) {
    if (FILE* f = fopen(g_mark, "r+b")) {
      fseek(f, 0, SEEK_END);
      fprintf(f, "exit %d\n", code);
      fclose(f);
    }
  }
  __real_exit(code);
}
