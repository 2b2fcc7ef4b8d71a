#!/usr/bin/env bash
# Every test of every build, from a fresh Debian 12 machine: installs packages, creates the Wine prefix,
# configures and builds the five trees, then runs the native address and thread sanitizer tests, the
# Windows tests under Wine, the fuzz smoke runs, the benchmark smoke runs and the page-script tests under
# Node. In the native, tsan and win trees each test file's cases also run once together, shuffled and
# repeated (CTest label "whole").
#
# The Windows tests mostly wait (servers, child processes, timers), so they run while the native trees
# build and test beside them; the native work runs at the lowest priority and takes only the processor
# time the Windows tests leave. Each stage's time is printed at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
START=$(date +%s)
JOBS=${JOBS:-$(nproc)}
# Parallel Windows tests: most of their time is spent waiting, so more than one per processor.
WINE_JOBS=${WINE_JOBS:-$(( JOBS * 3 < 16 ? JOBS * 3 : 16 ))}
LOGS="$ROOT/build/logs"
mkdir -p "$LOGS"
rm -f "$LOGS"/*.log "$LOGS"/times
export NIMBUS_RETRY_LOG="$LOGS/wine-retries.log" NIMBUS_KILLED_LOG="$LOGS/wine-killed.log"

# stage <name> <command...>: runs the command, records its time, and remembers a failure.
status=0
stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  local rc=0
  "$@" || rc=$?
  echo "$name $(( $(date +%s) - t0 )) $rc" >> "$LOGS/times"
  [ $rc -eq 0 ] || status=1
  return 0
}
build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$JOBS"
}

stage setup "$ROOT/scripts/setup.sh"
[ $status -eq 0 ] || { echo "test: setup failed"; exit 1; }
stage build-win build win

# The Windows tests, in the background; their output is printed when they are done.
source "$ROOT/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start
(
  t0=$(date +%s); rc=0
  ctest --preset win -j "$WINE_JOBS" --timeout 300 > "$LOGS/test-win.log" 2>&1 || rc=$?
  if ! wine_env_server_alive; then
    echo "test: the session's wineserver ($WINE_SERVER_PID) did not last the Windows tests" >> "$LOGS/test-win.log"
    rc=1
  fi
  echo "test-win $(( $(date +%s) - t0 )) $rc" >> "$LOGS/times"
) &
WINE_PID=$!

native_trees() {
  stage build-native build native
  stage test-native ctest --preset native -j "$JOBS"
  stage build-tsan build tsan
  stage test-tsan ctest --preset tsan -j "$JOBS"
  stage build-fuzz build fuzz
  stage test-fuzz ctest --preset fuzz -j "$JOBS"
  stage build-bench build bench
  stage test-bench ctest --preset bench -j "$JOBS"
  [ $status -eq 0 ]
}
( renice -n 19 $BASHPID >/dev/null; native_trees ) || status=1

wait $WINE_PID || true
echo "--- Windows tests (build/logs/test-win.log) ---"
cat "$LOGS/test-win.log"
grep -q "^test-win [0-9]* 0$" "$LOGS/times" || status=1

if [ -f "$ROOT/scripts/node-tests.sh" ]; then
  stage test-node "$ROOT/scripts/node-tests.sh"
fi

echo "--- stage times (seconds; stages after build-win overlap the Windows tests) ---"
awk '{ printf "%-14s %6d %s\n", $1, $2, ($3 == 0 ? "" : "FAILED") }' "$LOGS/times"
echo "total          $(( $(date +%s) - START ))"
# What run-test.sh did about Wine itself, one line per program in its logs (the log of a test that passed
# is not printed): a start that Wine ended before the program ran is tried once more; a program that ended
# by itself and whose process Wine's server then killed keeps its own exit code.
# say_count <log> <what>
say_count() {
  local n=0
  [ -f "$1" ] && n=$(wc -l < "$1")
  echo "$2: $n"
  [ "$n" -eq 0 ] || sed 's/^/  /' "$1"
}
say_count "$NIMBUS_RETRY_LOG" "Windows program starts tried again"
say_count "$NIMBUS_KILLED_LOG" "Windows programs killed by Wine after their own end"
if [ $status -ne 0 ]; then
  echo "test: FAILED"
else
  echo "test: all passed"
fi
exit $status
