# What the benchmark scripts that run the real log server share, sourced by them
# (bench/memory/run.sh, bench/export/run.sh, bench/lotw/sync_load.sh): a temporary directory
# ($work, kept with KEEP=1), the server on port 5000 started from it ($pid) and stopped, a
# stand-in's process ($standin) ended with the script, and the load average line. Linux only.
work=$(mktemp -d)
pid=
standin=
bench_cleanup() {
  if [[ -n $pid ]]; then kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  if [[ -n $standin ]]; then kill "$standin" 2>/dev/null && wait "$standin" 2>/dev/null || true; fi
  [[ -n ${KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap bench_cleanup EXIT
load_average() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# $work/Kavrel_Log_Server with $work/settings.ini, once port 5000 is free (another test's server
# may hold it for a while), answering /health; its output appended to $work/server.log.
start_server() {
  for _ in $(seq 600); do curl -s -o /dev/null http://127.0.0.1:5000/health || break; sleep 0.5; done
  "$work/Kavrel_Log_Server" >> "$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null || { cat "$work/server.log"; exit 1; }
}
stop_server() { kill -INT "$pid"; wait "$pid" || true; pid=; }
