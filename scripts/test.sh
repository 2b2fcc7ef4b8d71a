#!/usr/bin/env bash
# Every test of every build, from a fresh Debian 12 machine: installs packages, creates the Wine prefix,
# configures and builds the five trees, then runs the native address and thread sanitizer tests, the
# Windows tests under Wine, the fuzz smoke runs, the benchmark smoke runs and the page-script tests under
# Node. In the native, tsan and win trees each test program also runs once whole, shuffled and repeated
# (CTest label "whole").
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup.sh"
JOBS=${JOBS:-$(nproc)}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
}

status=0
build native
ctest --preset native -j "$JOBS" || status=1

build tsan
ctest --preset tsan -j "$JOBS" || status=1

build fuzz
ctest --preset fuzz -j "$JOBS" || status=1

build bench
ctest --preset bench -j "$JOBS" || status=1

source "$ROOT/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start
build win
ctest --preset win -j "$JOBS" --timeout 300 || status=1

if [ -f "$ROOT/scripts/node-tests.sh" ]; then
  "$ROOT/scripts/node-tests.sh" || status=1
fi

if [ $status -ne 0 ]; then
  echo "test: FAILED"
else
  echo "test: all passed"
fi
exit $status
