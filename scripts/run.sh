#!/usr/bin/env bash
# The program's main job from a fresh Debian 12 machine: installs the packages the program needs (the
# cross compiler, Wine, a virtual display), creates the Wine prefix, builds
# ZPTidy.exe and its page (nothing else), then runs ZPTidy.exe's self-test under Wine and prints its report.
# The exit code is the program's.
#
# Arguments are passed to ZPTidy.exe instead, for the options that end by themselves:
#   --selftest [report]                      the self-test (default report: build/zephra_selftest.txt)
#   --shot <file.png> [--page <id>] [--lang zh|en]
#                                            a screenshot of the window; this machine has no WebView2
#                                            runtime, so the tests' stand-in browser engine is registered
#                                            for the run (its picture, not a real page)
# Any other use opens the window and waits for a user, which on this machine (no runtime, an invisible
# display) would never end: the script says so and exits with 2 instead.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
EXE="$ROOT/build/win/Apps/ZPTidy/ZPTidy.exe"
# The Unix root is drive Z: in Wine.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

mode=
[ $# -eq 0 ] && mode=selftest
for a in "$@"; do
  case "$a" in
    --selftest) mode=selftest ;;
    --shot) [ "$mode" = selftest ] || mode=shot ;;
  esac
done
if [ -z "$mode" ]; then
  echo "run: ZPTidy.exe $* would open its window and wait for a user; this machine has no WebView2 runtime" >&2
  echo "run: and only an invisible display, so that would never end. Options that end by themselves:" >&2
  echo "run:   --selftest [report]    --shot <file.png> [--page <id>] [--lang zh|en]" >&2
  exit 2
fi

"$ROOT/scripts/setup.sh" --program
targets=(ZPTidy)
[ $mode = shot ] && targets+=(webview_standin)
cmake --preset win >/dev/null
cmake --build --preset win -j "$JOBS" --target "${targets[@]}"
if [ ! -f "$EXE" ]; then
  echo "run: $EXE was not built" >&2
  exit 1
fi
source "$ROOT/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start

if [ $mode = shot ]; then
  # The runtime's registration, as the end-to-end tests make it, removed again when the program ends.
  KEY='HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
  ENGINE=$(winpath "$ROOT/build/win/tests/bin/webview-standin")
  echo "run: no WebView2 runtime here; registering the tests' stand-in browser engine for this run"
  "${WINE64[@]}" reg add "$KEY" /v EBWebView /t REG_SZ /d "$ENGINE" /f </dev/null >/dev/null 2>&1
  "${WINE64[@]}" reg add "$KEY" /v pv /t REG_SZ /d 0.0.1.0 /f </dev/null >/dev/null 2>&1
  trap '"${WINE64[@]}" reg delete "$KEY" /f </dev/null >/dev/null 2>&1 || true; wine_env_stop' EXIT
  set +e
  "${WINE64[@]}" "$EXE" "$@"
  code=$?
  set -e
  echo "run: ZPTidy.exe exited with $code"
  exit $code
fi

# The report: the argument after --selftest when there is one (a Unix path is handed over as its Wine
# path), else build/zephra_selftest.txt.
args=("$@")
[ $# -eq 0 ] && args=(--selftest)
REPORT=
for i in "${!args[@]}"; do
  if [ "${args[$i]}" = --selftest ]; then
    next=$((i + 1))
    if [ $next -lt ${#args[@]} ] && [[ "${args[$next]}" != -* ]]; then
      REPORT=${args[$next]}
      [[ "$REPORT" == /* ]] && args[$next]=$(winpath "$REPORT")
    else
      REPORT="$ROOT/build/zephra_selftest.txt"
      args=("${args[@]:0:$next}" "$(winpath "$REPORT")" "${args[@]:$next}")
    fi
    break
  fi
done
rm -f "$REPORT"
echo "run: ZPTidy.exe ${args[*]}"
set +e
"${WINE64[@]}" "$EXE" "${args[@]}"
code=$?
set -e
if [ -f "$REPORT" ]; then
  echo "--- $REPORT ---"
  cat "$REPORT"
fi
echo "run: ZPTidy.exe exited with $code"
exit $code
