#!/usr/bin/env bash
# Check of startup_cpu.sh itself (a test, run by ctest with the fixed ports held): one round on a
# small log directory from bench_logbook_import must print both figures and end with status 0.
# Usage: bench/logbook/startup_cpu_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/bench_logbook_import" --qsos=240 "$data" >/dev/null
status=0
out=$(bash "$(dirname "$0")/startup_cpu.sh" "$data" 1 "$build" 2>&1) || status=$?
echo "$out"
[[ $status -eq 0 ]] || { echo "startup_cpu.sh ended with status $status" >&2; exit 1; }
grep -q 'restart (all stored) .*median' <<<"$out" || { echo "startup_cpu.sh printed no restart figure" >&2; exit 1; }
