#!/usr/bin/env bash
# Starts the built log server in a temporary directory and drives /health and /satlog on loopback.
# Usage: bench/http/run.sh [build dir] [log dir to start from]   (figures are printed; nothing is
# asserted). A log directory made by `build/bench_logbook_import <dir>` gives a 50,000-row logbook.
# The sqlite3 command, when installed, counts the logbook rows around each /satlog run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
disk=
trap '[[ -n $disk ]] && kill $disk 2>/dev/null; kill -INT $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cp "$build/Kavrel_Log_Server" "$work/"
if [[ -n "${2:-}" ]]; then cp -a "$2" "$work/Logs"; else mkdir "$work/Logs"; fi
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"
"$work/Kavrel_Log_Server" > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
"$build/bench_http_load" /health 20000 8

# --- /satlog: new QSOs (a distinct call per post), 8 clients, quiet and under disk load --------
# Every post must add one logbook row, so the figures measure insertions, not the duplicate path.
rows() { sqlite3 "$work/Logs/Sat_logbook.db" 'SELECT count(*) FROM qso_log' 2>/dev/null || echo '? (no sqlite3 command)'; }
satlog_run() {  # $1: label, $2: call suffix that keeps this run's calls apart from the others'
  local before after
  before=$(rows)
  echo "/satlog $1: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench_http_load" /satlog 2000 8 \
    '{"call": "Q{n}'"$2"'", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000}' || true
  after=$(rows)
  echo "/satlog $1: logbook rows before $before, after $after (2000 posted)"
}
satlog_run quiet A
# Disk load: a writer of 64 MiB blocks with direct I/O and a flush after each, in the same file system.
( while :; do dd if=/dev/zero of="$work/disk_load" bs=1M count=64 oflag=direct conv=fsync status=none; done ) &
disk=$!
sleep 2
satlog_run "under disk load" B
kill "$disk"; wait "$disk" 2>/dev/null || true
disk=
rm -f "$work/disk_load"
