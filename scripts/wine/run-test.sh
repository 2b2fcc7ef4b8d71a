#!/usr/bin/env bash
# The emulator CTest puts before each Windows test program. Under load Wine now and then ends a process
# before the program has run at all, with nothing on either stream. A test program's first act is to leave
# the mark this wrapper names (NIMBUS_TEST_START_MARK, a file in the working folder), so such a start is
# told apart exactly from a program that ran and died: only a start that left no mark and printed nothing
# is tried once more, and the retry is said on stderr. Once the program has reached its main it stands as
# it ran, whether or not it printed (a whole pass prints only at its end). The output streams through as it
# comes, so a program stopped at its time limit shows what it printed.
out=$(mktemp) err=$(mktemp)
mark=$(mktemp -p . .run-test-start.XXXXXX) || exit 70
trap 'rm -f "$out" "$err" "$mark"' EXIT
for attempt in 1 2; do
  rm -f "$mark"
  NIMBUS_TEST_START_MARK=${mark#./} /usr/lib/wine/wine64 "$@" > >(tee "$out") 2> >(tee "$err" >&2)
  rc=$?
  wait  # the two tees have passed everything on
  if [ $rc -eq 0 ] || [ -e "$mark" ] || [ -s "$out" ] || [ -s "$err" ] || [ $attempt -eq 2 ]; then break; fi
  echo "run-test: Wine ended the program with $rc before it reached its main; starting it once more" >&2
done
if [ $rc -ne 0 ] && [ -e "$mark" ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "run-test: the program ran and ended with $rc without printing anything" >&2
fi
exit $rc
