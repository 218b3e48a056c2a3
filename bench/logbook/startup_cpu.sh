#!/usr/bin/env bash
# Processor time (user + sys) of the log server's start-up, for comparing builds on the same data:
# each round starts every given build in turn from a fresh copy of the monthly logs and
# dxcc_list.db (no logbook yet), reads the server's CPU once /health answers and its CPU has stopped
# growing (the history import and whatever start-up work runs beside it), stops it with SIGINT,
# then restarts it on the logbook it just built and reads the restart's CPU the same way. The
# builds alternate round by round, so a busy machine weighs on all of them alike; at the end each
# build's median and spread (min-max) are printed with the load average. Each start also gives
# the wall time from the program's start to the first /health answer (polled every 10 ms) and the
# time of one /satlog posted right after it (the first QSO of the run, which the restart then
# finds appended to its monthly log). Nothing is asserted.
# Usage: bench/logbook/startup_cpu.sh <log dir> <rounds> <build dir>...
#   <log dir>: made by `build/bench_logbook_import <dir>` (50,000 QSOs in 24 monthly logs).
# Uses port 5000 and UDP 50001: nothing else may hold them.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 <log dir> <rounds> <build dir>..." >&2; exit 2; }
data=$(cd "$1" && pwd)
rounds=$2
shift 2
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
tick=$(getconf CLK_TCK)
pid=
work=
# Keeps the script's own exit status: a good run ends 0 (the trap's tests must not decide it).
cleanup() {
  local status=$?
  if [[ -n $pid ]]; then kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  if [[ -n $work ]]; then rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
cpu_of() { awk -v t="$tick" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"; }
spread() {  # numbers on stdin -> "median M (min-max)"
  sort -g | awk '{ v[NR] = $1 } END { printf "median %s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

now() { date +%s.%N; }
# Starts the server of $work, waits until it serves, posts one QSO, waits until its CPU is steady
# and stops it; prints "<CPU s> <s to /health> <ms of the /satlog>".
one_start() {
  local cpu previous= started health satlog opened
  # Only once this server says it serves is an answer on port 5000 its own.
  opened=$(grep -c 'HTTP server started' "$work/server.log" 2>/dev/null || true)
  started=$(now)
  "$work/Kavrel_Log_Server" >>"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do
    if [[ $(grep -c 'HTTP server started' "$work/server.log") -gt ${opened:-0} ]] &&
      curl -sf http://127.0.0.1:5000/health >/dev/null; then
      break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "the server ended; see its output:" >&2; cat "$work/server.log" >&2; exit 1; }
    sleep 0.01
  done
  health=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  satlog=$(curl -sf -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' \
    -d "{\"call\": \"Q9T$((RANDOM % 10))$(printf '%03d' $((RANDOM % 1000)))\", \"mode\": \"FM\", \"satellite\": \"SO-50\", \"uplinkHz\": 145850000, \"downlinkHz\": 436795000}" \
    http://127.0.0.1:5000/satlog) || { echo "the /satlog failed; see the server's output in $work" >&2; exit 1; }
  satlog=$(awk -v t="$satlog" 'BEGIN { printf "%.1f", t * 1000 }')
  cpu=$(cpu_of "$pid")
  while [[ $cpu != "$previous" ]]; do previous=$cpu; sleep 1; cpu=$(cpu_of "$pid"); done
  kill -INT "$pid"
  wait "$pid" || true
  pid=
  echo "$cpu $health $satlog"
}

declare -A first_all again_all health_all satlog_all
echo "load average before: $(load_average)"
for round in $(seq "$rounds"); do
  for build in "${builds[@]}"; do
    work=$(mktemp -d)
    cp "$build/Kavrel_Log_Server" "$work/"
    mkdir "$work/Logs"
    cp "$data"/SAT_real_time_log_*.adi "$data/dxcc_list.db" "$work/Logs/"
    touch -d '1 hour ago' "$work/Logs/dxcc_list.db"  # an operator's file, not one just written
    printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" >"$work/settings.ini"
    start=$(one_start)  # a failed start ends the script here (set -e)
    read -r first first_health first_satlog <<<"$start"
    start=$(one_start)
    read -r again again_health again_satlog <<<"$start"
    rm -rf "$work"
    work=
    first_all[$build]+="$first "
    again_all[$build]+="$again "
    health_all[$build]+="$again_health "
    satlog_all[$build]+="$again_satlog "
    echo "round $round $build: first start $first s CPU (/health after $first_health s, /satlog $first_satlog ms)," \
      "restart $again s CPU (/health after $again_health s, first /satlog $again_satlog ms) (load $(load_average))"
  done
done
for build in "${builds[@]}"; do
  echo "$build:"
  echo "  first start (empty logbook) s CPU: $(tr ' ' '\n' <<<"${first_all[$build]}" | grep . | spread)"
  echo "  restart (all stored)        s CPU: $(tr ' ' '\n' <<<"${again_all[$build]}" | grep . | spread)"
  echo "  restart, s to /health            : $(tr ' ' '\n' <<<"${health_all[$build]}" | grep . | spread)"
  echo "  restart, first /satlog ms        : $(tr ' ' '\n' <<<"${satlog_all[$build]}" | grep . | spread)"
done
echo "load average after: $(load_average)"
