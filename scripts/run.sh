#!/usr/bin/env bash
# The program's main job from a fresh Debian 12 machine: installs packages, creates the Wine prefix and
# builds everything. Once the application exists this also starts it under Wine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup.sh"
JOBS=${JOBS:-$(nproc)}
source "$ROOT/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start
for p in win native fuzz bench; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$JOBS"
done
EXE="$ROOT/build/win/Apps/ZPTidy/ZPTidy.exe"
if [ -f "$EXE" ]; then
  /usr/lib/wine/wine64 "$EXE" "$@"
else
  echo "run: everything is built (build/win, build/native, build/fuzz, build/bench); the application itself does not exist yet."
fi
