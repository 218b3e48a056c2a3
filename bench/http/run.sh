#!/usr/bin/env bash
# Starts the built log server in a temporary directory and drives /health and /satlog on loopback.
# Usage: bench/http/run.sh [build dir] [log dir to start from]   (figures are printed; nothing is
# asserted). A log directory made by `build/bench_logbook_import <dir>` gives a 50,000-row logbook.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
cp "$build/Kavrel_Log_Server" "$work/"
if [[ -n "${2:-}" ]]; then cp -r "$2" "$work/Logs"; else mkdir "$work/Logs"; fi
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"
"$work/Kavrel_Log_Server" > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
"$build/bench_http_load" /health 20000 8
"$build/bench_http_load" /satlog 2000 8 '{"call": "Q1ABC", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000}'
