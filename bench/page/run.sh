#!/usr/bin/env bash
# The logbook page at size: a generated logbook (default 200,000 QSOs, bench_search's generator)
# served by the built log server from a temporary directory on port 5000 (nothing else may hold
# it), measured by page_bench.mjs in headless Chromium (an all-empty search's first rows, the
# page's main-thread gaps) and over HTTP (/satlog latency with the new marks).
# Usage: bench/page/run.sh [build dir] [QSOs] [searches] [posts]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rows=${2:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill -INT $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$build/bench_search" --make-logbook "$work/Logs" "$rows"
# Another server on the port (tests running beside): wait until it is free.
for _ in $(seq 1200); do ss -ltn | grep -q ':5000 ' || break; sleep 0.5; done
mkdir -p "$work/run"
cp "$build/Kavrel_Log_Server" "$work/run/"
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s\n' "$work/Logs" > "$work/run/settings.ini"
(cd "$work/run" && exec ./Kavrel_Log_Server > server.log 2>&1) &
pid=$!
for _ in $(seq 1200); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
sleep 0.5
if ! kill -0 "$pid" 2>/dev/null || grep -q 'Start-up failed' "$work/run/server.log"; then cat "$work/run/server.log"; exit 1; fi
echo "== $rows generated QSOs =="
node "$here/page_bench.mjs" "$work/Logs/Sat_logbook.db" "${3:-7}" "${4:-200}"
