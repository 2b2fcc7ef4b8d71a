#!/usr/bin/env bash
# The emulator CTest puts before each Windows test program. Under load Wine now and then ends a process
# before the program's first line of output, with nothing on either stream; a test program always prints
# before its first test, so such a start is tried once more. Any run that printed something stands as it is.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  /usr/lib/wine/wine64 "$@" >"$out" 2>"$err"
  rc=$?
  if [ $rc -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ $attempt -eq 2 ]; then break; fi
  echo "run-test: the program ended with $rc before printing anything; starting it once more" >&2
done
cat "$out"
cat "$err" >&2
exit $rc
