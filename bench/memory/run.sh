#!/usr/bin/env bash
# The log server's resident memory through its work, on a generated logbook (default 200,000
# QSOs): idle after start, after 100 full searches (8 clients at once), after a LoTW sync of N records per report
# (default 50,000, from bench/lotw/report_standin.py), and then, on a restarted server, with
# Q uploads queued (default 60,000: a re-send of failed eQSL rows while eQSL, pointed at the
# stand-in, never answers), against its idle size then. Each figure is VmRSS read 12 s after the
# work ended (the server hands freed memory back every 10 s); the load average beside them.
# Nothing is asserted.
# Usage: bench/memory/run.sh [build dir] [QSOs] [sync records] [queued uploads]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rows=${2:-200000}
records=${3:-50000}
queued=${4:-60000}
here=$(cd "$(dirname "$0")" && pwd)
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)" >&2; exit 2; }
source "$here/../server.sh"

python3 "$here/../lotw/report_standin.py" "$records" > "$work/standin.port" &
standin=$!
for _ in $(seq 100); do [[ -s $work/standin.port ]] && break; sleep 0.1; done
port=$(cat "$work/standin.port")

"$build/bench_search" --make-logbook "$work/Logs" "$rows" > /dev/null
cp "$build/Kavrel_Log_Server" "$work/"
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\nLOTW_USERNAME = Q0TST\nLOTW_PASSWORD = bench\nLOTW_SYNC_HOURS = 0\nLOTW_REPORT_URL = http://127.0.0.1:%s/lotwreport.adi\nEQSL_API_URL = http://127.0.0.1:%s/eqsl\n' \
  "$work" "$port" "$port" > "$work/settings.ini"


echo "Server memory with $rows QSOs (VmRSS, MiB)"
load_average
start_server
python3 - "$pid" "$here" <<'PY'
import concurrent.futures, json, sys, time, urllib.request
pid = sys.argv[1]
base = "http://127.0.0.1:5000"

sys.path.insert(0, sys.argv[2])
from proc_status import ProcStatus
server = ProcStatus(pid)
rss, parts = server.rss, server.parts

def request(path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(req, timeout=300) as reply:
        return json.loads(reply.read() or b"{}")

def settled(label, idle=None):
    time.sleep(12)
    now = rss()
    print("%-40s %6.0f MiB%s; %s" % (label, now, "" if idle is None else "  (%+.0f MiB over idle)" % (now - idle), parts()),
          flush=True)
    return now

idle = settled("idle after start")
start = time.perf_counter()
with concurrent.futures.ThreadPoolExecutor(8) as clients:  # on several route threads at once
    found = list(clients.map(lambda _: request("/satsearch", {}), range(100)))[-1]
print("  100 full searches of %d rows each, 8 clients: %.1f s" % (found["count"], time.perf_counter() - start))
settled("after 100 full searches", idle)
before = (request("/satconfirmations?limit=1").get("lastSync") or {}).get("at")
start = time.perf_counter()
request("/satconfirmations/sync", {})
while True:
    time.sleep(0.5)
    last = request("/satconfirmations?limit=1").get("lastSync")
    if last and last.get("at") != before:
        break
print("  LoTW sync: %.1f s, %s: %s" % (time.perf_counter() - start, last["outcome"], last["message"]))
settled("after the LoTW sync", idle)
PY
load_average
stop_server

# Failed eQSL rows for the first $queued QSOs, as the ledger keys them.
sqlite3 "$work/Logs/Sat_logbook.db" "INSERT OR REPLACE INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at, outcome)
  SELECT upper(trim(call)), trim(qso_date), substr(trim(time_on), 1, 4), lower(trim(band)), upper(trim(mode)),
         'eQSL', 'failed', '2025-01-01T00:00:00.000Z', 'bench' FROM qso_log ORDER BY id LIMIT $queued"
start_server
python3 - "$pid" "$here" <<'PY'
import json, sys, time, urllib.request
pid = sys.argv[1]

sys.path.insert(0, sys.argv[2])
from proc_status import ProcStatus
server = ProcStatus(pid)
rss, parts = server.rss, server.parts

time.sleep(12)
idle = rss()
print("%-40s %6.0f MiB; %s" % ("idle after a restart", idle, parts()))
req = urllib.request.Request("http://127.0.0.1:5000/satresend", data=json.dumps({"service": "eQSL"}).encode(),
                             headers={"Content-Type": "application/json"})
start = time.perf_counter()
with urllib.request.urlopen(req, timeout=300) as reply:
    answer = json.loads(reply.read())
print("  re-send: %s uploads queued in %.1f s" % (answer.get("queued"), time.perf_counter() - start))
time.sleep(12)
now = rss()
print("%-40s %6.0f MiB  (%+.0f MiB over idle); %s" % ("with the uploads queued", now, now - idle, parts()), flush=True)
PY
load_average
