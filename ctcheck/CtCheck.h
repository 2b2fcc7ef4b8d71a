// Client requests for the constant-time checks: a secret is marked undefined, so memcheck reports any
// conditional branch, memory address or division that depends on it. Results are declassified before a
// program looks at them.
#pragma once
#include <stdio.h>
#include <valgrind/memcheck.h>

#define CT_SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define CT_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))

// Under valgrind a run that finds a secret-dependent branch fails through --error-exitcode; outside
// valgrind the program still runs its functions, which keeps it honest as an ordinary smoke run.
inline int CtCheckDone(const char* area) {
  printf("ctcheck %s: %s\n", area, RUNNING_ON_VALGRIND ? "ran under memcheck" : "ran without valgrind");
  return 0;
}
