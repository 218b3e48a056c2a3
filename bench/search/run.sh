#!/usr/bin/env bash
# /satsearch through the built log server on loopback, against the same row query in a warm
# sqlite3 shell on the same file: generated logbooks of each row count (default 50,000 and
# 200,000; stored in time order, JA1 calls in every month, so each query kind has rows to
# return), each served by the real server from a temporary directory on port 5000 (nothing else
# may hold it). Prints per query kind the server's median, the shell's median (the two take
# turns, one run each) and their ratio,
# the peak memory growth of the full searches (from a cold and from a warm cache) and the load average.
# Usage: bench/search/run.sh [build dir] [rows ...] [-- runs]   e.g. run.sh build 20000 -- 7
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=()
runs=21
while (($#)); do
  if [[ $1 == -- ]]; then runs=${2:-21}; break; fi
  sizes+=("$1"); shift
done
((${#sizes[@]})) || sizes=(50000 200000)
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)" >&2; exit 2; }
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
  "$build/bench_search" "$pid" "$dir/Logs/Sat_logbook.db" "$runs"
  kill -INT "$pid"; wait "$pid" || true; pid=
}

for n in "${sizes[@]}"; do
  "$build/bench_search" --make-logbook "$work/$n/Logs" "$n"
  serve_and_measure "$work/$n" "$n generated QSOs"
done
