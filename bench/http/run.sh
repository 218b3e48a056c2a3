#!/usr/bin/env bash
# Starts the built log server in a temporary directory and drives /health and /satlog on loopback.
# /health runs at 1, 8 and 64 clients against the server and, alternating with it in the same
# run, against nginx serving the same small JSON as a static file on 127.0.0.1:5080 with
# keep-alive off (installed from Debian when missing, run as a child of this script and stopped
# at the end): HEALTH_RUNS (5) runs of HEALTH_REQUESTS (5000) requests each, then the median and
# the spread (min-max) of requests/s and of the ratio server/nginx of each pair. Figures are
# printed with the load average; nothing is asserted.
# /satlog posts distinct QSOs at 8 clients, quiet and under disk load.
# Usage: bench/http/run.sh [build dir] [log dir to start from]   A log directory made by
# `build/bench_logbook_import <dir>` gives a 50,000-row logbook. The sqlite3 command, when
# installed, counts the logbook rows around each /satlog run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers (another user when started as root) read its files
pid=
nginx_pid=
disk=
cleanup() {
  [[ -n $disk ]] && kill "$disk" 2>/dev/null && wait "$disk" 2>/dev/null
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n $pid ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
load_average() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
requests_per_second() { sed -n 's/.*: \([0-9]*\) requests\/s.*/\1/p' <<<"$1"; }

cp "$build/Kavrel_Log_Server" "$work/"
if [[ -n "${2:-}" ]]; then cp -a "$2" "$work/Logs"; else mkdir "$work/Logs"; fi
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"
"$work/Kavrel_Log_Server" > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 600); do curl -sf http://127.0.0.1:5000/health >/dev/null && break; sleep 0.1; done

# --- /health against nginx -------------------------------------------------------------------
if ! command -v nginx >/dev/null && [[ $EUID -eq 0 ]]; then
  echo "Installing nginx from Debian (the /health reference)..."
  apt-get install -y --no-install-recommends nginx >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends nginx >/dev/null; }
fi
if command -v nginx >/dev/null; then
  ng="$work/nginx"
  mkdir -p "$ng/html" "$ng/logs" "$ng/tmp"
  chmod -R a+rX "$ng"
  printf '{"status": "ok", "service": "Kavrel Log Server"}' > "$ng/html/health"
  chmod a+r "$ng/html/health"
  cat > "$ng/nginx.conf" <<CONF
worker_processes auto;
pid $ng/nginx.pid;
error_log $ng/logs/error.log;
events { worker_connections 1024; }
http {
  keepalive_timeout 0;
  access_log $ng/logs/access.log;
  client_body_temp_path $ng/tmp/body;
  proxy_temp_path $ng/tmp/proxy;
  fastcgi_temp_path $ng/tmp/fastcgi;
  uwsgi_temp_path $ng/tmp/uwsgi;
  scgi_temp_path $ng/tmp/scgi;
  server {
    listen 127.0.0.1:5080;
    location = /health { root $ng/html; default_type "application/json; charset=utf-8"; }
  }
}
CONF
  nginx -p "$ng" -c "$ng/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 100); do curl -sf http://127.0.0.1:5080/health >/dev/null && break; sleep 0.1; done
else
  echo "nginx is missing and cannot be installed here: /health runs without its reference"
fi

"$build/bench_http_load" /health 2000 8 >/dev/null  # warm-up
[[ -n $nginx_pid ]] && "$build/bench_http_load" --port 5080 /health 2000 8 >/dev/null
health_runs=${HEALTH_RUNS:-5}
health_requests=${HEALTH_REQUESTS:-5000}
spread() {  # numbers on stdin -> "median M (min-max)"
  sort -g | awk '{ v[NR] = $1 } END { printf "median %s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
for clients in 1 8 64; do
  load_average
  ours_all= theirs_all= ratios=
  for run in $(seq "$health_runs"); do
    ours=$("$build/bench_http_load" /health "$health_requests" "$clients")
    echo "  run $run server $ours"
    ours_all+="$(requests_per_second "$ours") "
    if [[ -n $nginx_pid ]]; then
      theirs=$("$build/bench_http_load" --port 5080 /health "$health_requests" "$clients")
      echo "  run $run nginx  $theirs"
      theirs_all+="$(requests_per_second "$theirs") "
      ratios+="$(awk -v a="$(requests_per_second "$ours")" -v b="$(requests_per_second "$theirs")" \
        'BEGIN { printf "%.2f", a / b }') "
    fi
  done
  echo "/health at $clients clients, $health_runs runs of $health_requests requests:"
  echo "  server requests/s $(tr ' ' '\n' <<<"$ours_all" | grep . | spread)"
  if [[ -n $nginx_pid ]]; then
    echo "  nginx  requests/s $(tr ' ' '\n' <<<"$theirs_all" | grep . | spread)"
    echo "  server/nginx      $(tr ' ' '\n' <<<"$ratios" | grep . | spread)"
  fi
done
load_average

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
