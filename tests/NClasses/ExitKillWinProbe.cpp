// Ends the way Wine's server ends a process that is slow to leave: its host process is killed (SIGKILL).
// "after-end": the program ends by itself with 3 and is killed while it leaves; "before-end": it is
// killed while it runs. scripts/wine/run-test-check.sh starts it through run-test.sh, as CTest starts a
// test program. The kill is the host's own system call: this probe runs under Wine only.
// probe-option: start-mark
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

long HostCall(long number, long a, long b) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
  return result;
}

// getpid and kill on x86-64 Linux.
void KillHostProcess() { HostCall(62, HostCall(39, 0, 0), 9); }

}  // namespace

int main(int argc, char** argv) {
  const char* how = argc > 1 ? argv[1] : "";
  printf("exit-kill probe: %s\n", how);
  if (strcmp(how, "before-end") == 0) KillHostProcess();
  // Runs inside exit, after the exit record: the program has ended by itself by then.
  if (strcmp(how, "after-end") == 0) atexit(KillHostProcess);
  return 3;
}
