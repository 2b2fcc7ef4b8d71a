# Sourced by the build and test scripts: a private Wine prefix inside the build folder, a virtual display,
# and a persistent wineserver so each test process starts quickly. Call wine_env_stop when done.
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX="$ROOT/build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installs; and no menu builder, which Wine starts for every shortcut a test makes: it
# costs a process each time and writes desktop entries outside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine programs are started through fixed-layout.sh, so that Wine never ends one before it has run; the
# programs they start inherit its layout.
WINE_FIXED="$ROOT/scripts/wine/fixed-layout.sh"
WINE64=("$WINE_FIXED" /usr/lib/wine/wine64)
WINE_XVFB_PID=""
WINE_KEEPER_PID=""
WINE_SERVER_PID=""

wine_env_start() {
  mkdir -p "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ]; then
    local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    WINE_XVFB_PID=$!
    local num; read -r num <"$fifo"; rm -f "$fifo"
    export DISPLAY=":$num"
  fi
  # The server first: services that wineboot starts would otherwise inherit our pipes and hold them open.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
    "$WINE_FIXED" wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  # A crash must not open a dialog that blocks until the test times out.
  "${WINE64[@]}" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1 || true
  # Without a window manager, destroying a shown managed window waits two seconds for its withdrawal.
  "${WINE64[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1 || true
  wine_start_com_keeper
}

wine_start_com_keeper() {
  local exe="$ROOT/build/wine-com-keeper.exe"
  if [ ! -f "$exe" ] || [ "$ROOT/scripts/wine/com-keeper.cpp" -nt "$exe" ]; then
    x86_64-w64-mingw32-g++-posix -O1 -static -o "$exe" "$ROOT/scripts/wine/com-keeper.cpp" -lole32 || return 1
  fi
  # Programs started while the session's desktop comes up fail to make windows: wait until the keeper
  # has made one (it says so, or why not, in one line; its end without a line is a failure too).
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  "${WINE64[@]}" "$exe" </dev/null >"$fifo" 2>/dev/null &
  WINE_KEEPER_PID=$!
  local line=""
  read -r line <"$fifo" || true
  rm -f "$fifo"
  if [ "$line" != ready ]; then
    echo "wine-env: the session is not ready to make windows: ${line:-the keeper ended without a word}" >&2
    return 1
  fi
  WINE_SERVER_PID=$(wine_server_pid)
}

# The process id of the wineserver of this prefix (none: empty). The server works in a folder of its own,
# named after the prefix's device and inode, under /tmp/.wine-<uid> or, in Debian's Wine, under the
# folder that the prefix's file "wineserver" names.
wine_server_pid() {
  local base="/tmp/.wine-$(id -u)"
  [ -f "$WINEPREFIX/wineserver" ] && base="/tmp/$(cat "$WINEPREFIX/wineserver")"
  local dir
  dir=$(printf '%s/server-%x-%x' "$base" "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  local p
  for p in $(pgrep -x wineserver 2>/dev/null; pgrep -x wineserver64 2>/dev/null); do
    if [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$dir" ]; then echo "$p"; return 0; fi
  done
}

# Whether the server that wine_env_start brought up still runs: a test must never end the session's
# server, since every program started after that brings up a new server and desktop and races them.
wine_env_server_alive() {
  [ -n "${WINE_SERVER_PID:-}" ] && [ "$(wine_server_pid)" = "$WINE_SERVER_PID" ]
}

wine_env_stop() {
  if [ -n "$WINE_KEEPER_PID" ]; then
    kill "$WINE_KEEPER_PID" 2>/dev/null || true
    WINE_KEEPER_PID=""
  fi
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$WINE_XVFB_PID" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    WINE_XVFB_PID=""
  fi
}
