#!/usr/bin/env bash
# Runs one constant-time check program under valgrind's memcheck: any branch, memory address or division
# that depends on a value the program marked secret is an error and fails the run.
#   ct-check.sh <program> [args...]
set -euo pipefail
if ! command -v valgrind >/dev/null; then
  echo "ct-check: valgrind is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
exec valgrind --tool=memcheck --error-exitcode=1 --leak-check=no --track-origins=yes --quiet "$@"
