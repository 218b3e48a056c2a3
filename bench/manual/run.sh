#!/usr/bin/env bash
# Manual entry through the real server: POST /satlogmanual on loopback from 1 client, each post a
# new QSO (a distinct call), on a copy of a given log directory (a 50,000-QSO logbook made by
# `build/bench_logbook_import <dir>`). Runs the server of this build and, when given, a reference
# server (such as an earlier commit's build) in turns on fresh copies, and prints each p50, the
# ratio and the load average. Nothing is asserted. Both servers bind port 5000: run it alone
# (flock /tmp/kavrel-e2e.lock when others test on this machine).
# Usage: bench/manual/run.sh <build dir> <log dir> [reference Kavrel_Log_Server] [posts] [rounds]
set -euo pipefail
build=$(cd "$1" && pwd)
logs=$2
reference=${3:-}
posts=${4:-200}
rounds=${5:-2}
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
load_average() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
p50_of() { sed -n 's/.*p50 \([0-9.]*\) ms.*/\1/p' <<<"$1"; }

# Starts the server $1 on a fresh copy of the log directory, posts, stops it; prints the p50.
# $2: a letter that keeps this run's calls apart from the other runs'.
run_server() {
  local server=$1 tag=$2 dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$server" "$dir/Kavrel_Log_Server"
  cp -a "$logs" "$dir/Logs"
  printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$dir" > "$dir/settings.ini"
  "$dir/Kavrel_Log_Server" > "$dir/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
  local body='{"call": "M{n}'"$tag"'", "satellite": "SO-50", "mode": "FM", "tx": "145.850", "rx": "436.795"}'
  "$build/bench_http_load" /satlogmanual 20 1 "${body/M\{n\}/W\{n\}}" >/dev/null  # warm-up
  local out
  out=$("$build/bench_http_load" /satlogmanual "$posts" 1 "$body")
  kill -INT "$pid" && wait "$pid" 2>/dev/null || true
  pid=
  echo "$out" >&2
  p50_of "$out"
}

letters=(A B C D E F G H)
for ((round = 0; round < rounds; round++)); do
  load_average
  ours=$(run_server "$build/Kavrel_Log_Server" "${letters[2 * round]}X")
  echo "round $((round + 1)): this build p50 $ours ms"
  if [[ -n $reference ]]; then
    theirs=$(run_server "$reference" "${letters[2 * round + 1]}Y")
    echo "round $((round + 1)): reference p50 $theirs ms, reference/this $(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')"
  fi
done
load_average
