#!/usr/bin/env bash
# Runs the page-script tests under Node (node:test, no packages needed).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t files < <(find "$ROOT/tests" -name '*.test.js' | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "node-tests: no test files"
  exit 0
fi
exec node --test "${files[@]}"
