#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds over a working corpus seeded from the repository.
#   fuzz-run.sh <target> <work dir> <seconds> [seed dir]
set -euo pipefail
target=$1 work=$2 seconds=$3 seeds=${4:-}
mkdir -p "$work"
args=("$work")
[ -n "$seeds" ] && args+=("$seeds")
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}"
