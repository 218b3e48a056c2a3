#!/usr/bin/env bash
# /satsearch through the built log server on loopback: a 50,000-QSO log directory (made by
# bench_logbook_import, or the one given) and a generated logbook of [rows] QSOs (default
# 200,000), each served by the real server from a temporary directory on port 5000 (nothing else
# may hold it). Prints median/p90 per query kind, the server's peak memory and the load average.
# Usage: bench/search/run.sh [build dir] [log dir from bench_logbook_import] [rows]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rows=${3:-200000}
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

if [[ -n "${2:-}" ]]; then
  cp -r "$2" "$work/a/Logs" 2>/dev/null || { mkdir -p "$work/a"; cp -r "$2" "$work/a/Logs"; }
else
  mkdir -p "$work/a"
  "$build/bench_logbook_import" "$work/a/Logs" > /dev/null
fi
serve_and_measure "$work/a" "50,000 QSOs from bench_logbook_import"

"$build/bench_search" --make-logbook "$work/b/Logs" "$rows"
serve_and_measure "$work/b" "$rows generated QSOs"
