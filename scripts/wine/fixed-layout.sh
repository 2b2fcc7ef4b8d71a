#!/usr/bin/env bash
# fixed-layout.sh <command...>: runs a command that starts Wine programs without address randomisation,
# which the programs it starts inherit. Debian's Wine has no preloader: it claims the page it shares with
# the server (0x7ffe0000) only once the C library has set up its heap, and the kernel starts that heap
# anywhere in the gigabyte above the Wine loader (0x7d000000). About one start in five thousand the heap
# lies on that page, and Wine ends the new process before any of the program's code runs ("failed to map
# the shared user data": CreateProcess fails with ERROR_INTERNAL_ERROR, a program started from the shell
# exits having printed nothing). Without randomisation the heap follows the loader and never reaches the
# page. Where the kernel refuses that personality (some container profiles do), the command runs as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
