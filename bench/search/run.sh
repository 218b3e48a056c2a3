#!/usr/bin/env bash
# /satsearch through the built log server on loopback: generated logbooks of 50,000 and [rows]
# QSOs (default 200,000; JA1 calls in every month, so each query kind has rows to return), each
# served by the real server from a temporary directory on port 5000 (nothing else may hold it).
# Prints median/p90 and the row count per query kind, the server's peak memory and the load
# average.
# Usage: bench/search/run.sh [build dir] [rows]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rows=${2:-200000}
work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill -INT $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Serves log directory $1 with the server, runs the client, stops the server.
serve_and_measure() {
  local dir=$1 label=$2
  mkdir -p "$dir/run"
  cp "$build/Kavrel_Log_Server" "$dir/run/"
  printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s\n' "$dir/Logs" > "$dir/run/settings.ini"
  "$dir/run/Kavrel_Log_Server" > "$dir/run/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
  echo "== $label =="
  "$build/bench_search" "$pid" 50
  kill -INT "$pid"; wait "$pid" || true; pid=
}

for n in 50000 "$rows"; do
  "$build/bench_search" --make-logbook "$work/$n/Logs" "$n"
  serve_and_measure "$work/$n" "$n generated QSOs"
done
