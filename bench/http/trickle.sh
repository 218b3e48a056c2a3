#!/usr/bin/env bash
# One hostile host against the built log server in a temporary directory on port 5000:
# bench_http_trickle's body-trickling flood from 127.0.0.1 (each connection closed by the server
# opened again at once) with 300 and then 2,000 connections, while /health from the same host and
# /satlog from 127.0.0.2 are sampled every 500 ms. Prints its figures (answered, latencies,
# re-opens per second, the server's CPU) and the load average; nothing is asserted.
# Usage: bench/http/trickle.sh [build dir] [seconds per run, default 40]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-40}
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"  # 2,000 client sockets; the server raises its own limit

cp "$build/Kavrel_Log_Server" "$work/"
mkdir "$work/Logs"
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"
"$work/Kavrel_Log_Server" > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done

for connections in 300 2000; do
  "$build/bench_http_trickle" --pid "$pid" "$connections" "$seconds"
done
