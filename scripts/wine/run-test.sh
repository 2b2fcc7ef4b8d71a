#!/usr/bin/env bash
# The emulator CTest puts before each Windows test program, started through fixed-layout.sh. Where the
# kernel refuses the fixed layout, Wine now and then ends a process before the program has run at all,
# with nothing on either stream. A test program's first act is to leave the mark this wrapper names
# (NIMBUS_TEST_START_MARK, a file in the working folder), so such a start is told apart exactly from a
# program that ran and died: only a start that left no mark and printed nothing is tried once more, and
# the retry is said on stderr. Once the program has reached its main it stands as it ran, whether or not
# it printed (a whole pass prints only at its end).
#
# The program writes into files, which are passed on as they grow, so a program stopped at its time limit
# shows what it printed. Never a pipe: a process the program starts may keep its output open for as long
# as it lives (under Wine the desktop process, which the first window of a session starts), and a pipe
# would then not end with the program.
# Without a display every window the program makes fails, far from the cause: say it once, here.
if [ -z "${DISPLAY:-}" ]; then
  echo "run-test: DISPLAY is not set; source scripts/wine-env.sh and call wine_env_start first" >&2
  exit 70
fi
out=$(mktemp) err=$(mktemp)
mark=$(mktemp -p . .run-test-start.XXXXXX) || { echo "run-test: no start mark can be made in $PWD" >&2; exit 70; }
trap 'rm -f "$out" "$err" "$mark"' EXIT
for attempt in 1 2; do
  rm -f "$mark"
  : >"$out"
  : >"$err"
  NIMBUS_TEST_START_MARK=${mark#./} "$(dirname "$0")/fixed-layout.sh" /usr/lib/wine/wine64 "$@" >"$out" 2>"$err" &
  program=$!
  tail -q -s 0.2 -f --pid=$program "$out" &
  out_follower=$!
  tail -q -s 0.2 -f --pid=$program "$err" >&2 &
  err_follower=$!
  wait $program
  rc=$?
  wait $out_follower $err_follower  # each passes on the rest once the program has ended
  if [ $rc -eq 0 ] || [ -e "$mark" ] || [ -s "$out" ] || [ -s "$err" ] || [ $attempt -eq 2 ]; then break; fi
  echo "run-test: Wine ended the program with $rc before it reached its main; starting it once more" >&2
  # The caller's count of such starts (scripts/test.sh prints it): the log of a test that passes is not shown.
  [ -z "${NIMBUS_RETRY_LOG:-}" ] || echo "$(date +%T) rc $rc: $*" >>"$NIMBUS_RETRY_LOG"
done
# Wine's server kills (SIGKILL) a process whose last thread has ended but whose host process is still
# leaving half a second later, which a loaded machine brings about: the shell then sees 137, whatever the
# program ended with. A program that ended by itself added its own code to its mark ("exit <code>",
# tests/startmark): that code stands, and the kill is said (and counted where the caller asks).
if [ $rc -eq 137 ] && [ -s "$mark" ]; then
  own=$(sed -n 's/^exit \(-\{0,1\}[0-9]\{1,10\}\)$/\1/p' "$mark" | tail -n 1)
  if [ -n "$own" ]; then
    echo "run-test: the program ended by itself with $own; Wine's server then killed its process, which had not left yet (the shell saw 137); $own stands" >&2
    [ -z "${NIMBUS_KILLED_LOG:-}" ] || echo "$(date +%T) ended with $own, then killed: $*" >>"$NIMBUS_KILLED_LOG"
    rc=$(( own & 255 ))
  fi
fi
if [ $rc -ne 0 ] && [ -e "$mark" ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "run-test: the program ran and ended with $rc without printing anything" >&2
fi
# A test program keeps the case under way in its mark ("running <case>", "after <case>", "done"): an end
# that is not its own (a crash, ExitProcess, a kill) is reported with the case it came in.
if [ $rc -ne 0 ] && [ -s "$mark" ]; then
  state=$(head -n 1 "$mark")
  case $state in
    running\ *) echo "run-test: the program ended with $rc inside ${state#running }, before the case ended" >&2 ;;
    after\ *) echo "run-test: the program ended with $rc between cases, after ${state#after }" >&2 ;;
  esac
fi
exit $rc
