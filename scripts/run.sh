#!/usr/bin/env bash
# The program's main job from a fresh Debian 12 machine: installs packages, creates the Wine prefix, builds
# everything, then runs ZPTidy.exe's self-test under Wine and prints what it reports. Arguments, when
# given, are passed to ZPTidy.exe instead of "--selftest <report>". The exit code is the program's.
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
if [ ! -f "$EXE" ]; then
  echo "run: $EXE was not built" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  set +e
  /usr/lib/wine/wine64 "$EXE" "$@"
  exit $?
fi
REPORT="$ROOT/build/zephra_selftest.txt"
rm -f "$REPORT"
WREPORT="Z:$(printf '%s' "$REPORT" | tr / '\\')"   # the Unix root is drive Z: in Wine
echo "run: ZPTidy.exe --selftest $WREPORT"
set +e
/usr/lib/wine/wine64 "$EXE" --selftest "$WREPORT"
code=$?
set -e
if [ -f "$REPORT" ]; then
  echo "--- $REPORT ---"
  cat "$REPORT"
fi
echo "run: ZPTidy.exe exited with $code"
exit $code
