#!/usr/bin/env bash
# Longer fuzzing runs: scripts/fuzz.sh [seconds per target] [target name ...]
# Builds the fuzz tree and runs each target (default: all) over a working corpus in build/fuzz-corpus.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup.sh"
SECONDS_EACH=${1:-300}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*Fuzz.cpp; do targets+=("$(basename "$f" Fuzz.cpp)"); done
fi
for t in "${targets[@]}"; do
  seeds=""
  [ -d "fuzz/corpus/$t" ] && seeds="fuzz/corpus/$t"
  echo "== $t ($SECONDS_EACH s)"
  "$ROOT/scripts/fuzz-run.sh" "build/fuzz/fuzz/${t}Fuzz" "build/fuzz-corpus/$t" "$SECONDS_EACH" $seeds
done
