#!/usr/bin/env bash
# Processor time (user + sys) of the log server's start-up, for comparing builds on the same data:
# each round starts every given build in turn from a fresh copy of the monthly logs and
# dxcc_list.db (no logbook yet), reads the server's CPU once /health answers and its CPU has stopped
# growing (the history import and whatever start-up work runs beside it), stops it with SIGINT,
# then restarts it on the logbook it just built and reads the restart's CPU the same way. The
# builds alternate round by round, so a busy machine weighs on all of them alike; at the end each
# build's median and spread (min-max) are printed with the load average. Nothing is asserted.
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

# Starts the server of $work, waits until it serves and its CPU is steady, stops it; prints the CPU.
one_start() {
  local cpu previous=
  "$work/Kavrel_Log_Server" >>"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    curl -sf http://127.0.0.1:5000/health >/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "the server ended; see its output:" >&2; cat "$work/server.log" >&2; exit 1; }
    sleep 0.05
  done
  cpu=$(cpu_of "$pid")
  while [[ $cpu != "$previous" ]]; do previous=$cpu; sleep 1; cpu=$(cpu_of "$pid"); done
  kill -INT "$pid"
  wait "$pid" || true
  pid=
  echo "$cpu"
}

declare -A first_all again_all
echo "load average before: $(load_average)"
for round in $(seq "$rounds"); do
  for build in "${builds[@]}"; do
    work=$(mktemp -d)
    cp "$build/Kavrel_Log_Server" "$work/"
    mkdir "$work/Logs"
    cp "$data"/SAT_real_time_log_*.adi "$data/dxcc_list.db" "$work/Logs/"
    touch -d '1 hour ago' "$work/Logs/dxcc_list.db"  # an operator's file, not one just written
    printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" >"$work/settings.ini"
    first=$(one_start)
    again=$(one_start)
    rm -rf "$work"
    work=
    first_all[$build]+="$first "
    again_all[$build]+="$again "
    echo "round $round $build: first start $first s CPU, restart $again s CPU (load $(load_average))"
  done
done
for build in "${builds[@]}"; do
  echo "$build:"
  echo "  first start (empty logbook) s CPU: $(tr ' ' '\n' <<<"${first_all[$build]}" | grep . | spread)"
  echo "  restart (all stored)        s CPU: $(tr ' ' '\n' <<<"${again_all[$build]}" | grep . | spread)"
done
echo "load average after: $(load_average)"
