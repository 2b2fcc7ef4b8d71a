#!/usr/bin/env bash
# run-test-check.sh <ExitKillWinProbe.exe>: run-test.sh takes the exit code a program recorded as its own
# end when Wine's server killed the process afterwards, and says so; a kill before that end stands.
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
# The probe's kills are this check's own: they go to a log of its own, never into the counts of the run
# around it (scripts/test.sh).
unset NIMBUS_RETRY_LOG
export NIMBUS_KILLED_LOG="$work/killed"

# check <mode> <expected code> <text expected on stderr, or empty> <text that must not be there, or empty>
check() {
  "$here/run-test.sh" "$probe" "$1" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ "$rc" -ne "$2" ]; then
    echo "run-test-check: $1: run-test.sh ended with $rc, expected $2"; fail=1
  fi
  if [ -n "$3" ] && ! grep -qF "$3" "$work/err"; then
    echo "run-test-check: $1: stderr lacks \"$3\""; fail=1
  fi
  if [ -n "$4" ] && grep -qF "$4" "$work/err"; then
    echo "run-test-check: $1: stderr has \"$4\""; fail=1
  fi
  if ! grep -qF "exit-kill probe: $1" "$work/out"; then
    echo "run-test-check: $1: the probe's output is missing"; fail=1
  fi
  sed "s/^/  $1 stderr: /" "$work/err"
}

check after-end 3 "Wine's server then killed its process" ""
check before-end 137 "" "Wine's server then killed its process"
# Counted once: the kill after the program's end, not the one before it.
if [ "$(grep -c 'ExitKillWinProbe' "$work/killed" 2>/dev/null)" != 1 ] || ! grep -q 'after-end$' "$work/killed"; then
  echo "run-test-check: the kill log holds: $(cat "$work/killed" 2>/dev/null)"; fail=1
fi
# The wrapper removes its mark, and the probe made no file of its own.
if [ -n "$(ls -A "$work" | grep -v -e '^out$' -e '^err$' -e '^killed$')" ]; then
  echo "run-test-check: files left behind: $(ls -A "$work")"; fail=1
fi
[ $fail -eq 0 ] && echo "run-test-check: passed"
exit $fail
