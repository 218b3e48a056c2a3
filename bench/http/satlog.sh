#!/usr/bin/env bash
# /satlog write path: the built log server in a temporary directory takes new QSOs (a distinct
# call per post) from 8 clients on loopback. Prints the latency figures of bench_http_load, the
# server's CPU time per post (utime + stime of /proc/<pid>/stat around the run), and, measured in
# the same run on the same disk, the time of one SQLite commit in write-ahead-log mode with
# synchronous=FULL (the floor of an answered /satlog) and the ratio p50 / commit. With the load
# average, and the floor that one writer sets for 8 clients (8 commits); nothing is asserted.
# Usage: bench/http/satlog.sh [build dir] [posts, default 2000] [log dir to start from]
# A log directory made by `build/bench_logbook_import <dir>` gives a 50,000-row logbook.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
posts=${2:-2000}
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
load_average() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
# utime + stime of a process in clock ticks (fields 14 and 15; the name in field 2 may hold blanks).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
rows() { sqlite3 "$work/Logs/Sat_logbook.db" 'SELECT count(*) FROM qso_log' 2>/dev/null || echo '?'; }

# One commit of one small row, WAL and synchronous=FULL, on the disk of the logbook: the median
# of 200 commits, in milliseconds.
wal_commit_ms() {
  python3 - "$1" <<'PY'
import sqlite3, statistics, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE IF NOT EXISTS t (v TEXT)")
times = []
for i in range(200):
    start = time.perf_counter()
    db.execute("INSERT INTO t VALUES (?)", ("x" * 200,))
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times) * 1000:.3f}")
PY
}

cp "$build/Kavrel_Log_Server" "$work/"
if [[ -n "${3:-}" ]]; then cp -a "$3" "$work/Logs"; else mkdir "$work/Logs"; fi
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"
"$work/Kavrel_Log_Server" > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done

body='{"call": "Q{n}S", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000}'
"$build/bench_http_load" /satlog 200 8 "${body/S\"/W\"}" >/dev/null  # warm-up, calls of its own

load_average
commit_before=$(wal_commit_ms "$work/Logs/wal_commit_reference.db")
rows_before=$(rows)
ticks_before=$(cpu_ticks "$pid")
result=$("$build/bench_http_load" /satlog "$posts" 8 "$body")
ticks_after=$(cpu_ticks "$pid")
rows_after=$(rows)
commit_after=$(wal_commit_ms "$work/Logs/wal_commit_reference.db")
load_average
echo "/satlog new QSOs: $result"
echo "/satlog logbook rows before $rows_before, after $rows_after ($posts posted)"
p50=$(sed -n 's/.*p50 \([0-9.]*\) ms.*/\1/p' <<<"$result")
awk -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" -v n="$posts" \
  'BEGIN { printf "server CPU per post: %.3f ms\n", t * 1000 / hz / n }'
awk -v a="$commit_before" -v b="$commit_after" -v p="$p50" \
  'BEGIN { c = (a + b) / 2; printf "one WAL commit (synchronous=FULL, median; before %.3f, after %.3f): %.3f ms; p50 / commit = %.2f\n", a, b, c, p / c
           # Each QSO is its own durable commit, one writer at a time: with 8 posts always in
           # flight, a post waits for the commits of the other 7 before its own (Little law).
           printf "floor of p50 for 8 clients behind one writer (8 x commit): %.3f ms; p50 / floor = %.2f\n", 8 * c, p / (8 * c) }'
