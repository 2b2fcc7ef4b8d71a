#!/usr/bin/env bash
# The emulator CTest puts before each Windows test program. Under load Wine now and then ends a process
# before the program's first line of output, with nothing on either stream; a test program always prints
# before its first test, so such a start is tried once more, and the retry is said on stderr. A program
# that printed anything stands as it ran: a fault in the program fails its test. The output streams
# through as it comes, so a program stopped at its time limit shows what it printed.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  /usr/lib/wine/wine64 "$@" > >(tee "$out") 2> >(tee "$err" >&2)
  rc=$?
  wait  # the two tees have passed everything on
  if [ $rc -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ $attempt -eq 2 ]; then break; fi
  echo "run-test: the program ended with $rc before printing anything; starting it once more" >&2
done
exit $rc
