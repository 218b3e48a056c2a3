#!/usr/bin/env bash
# A large LoTW sync through the real server: Kavrel_Log_Server in a temporary directory syncs
# against a loopback stand-in of LoTW's report query that streams two reports of N minimal
# records each (the accepted report, then the same QSOs confirmed; LoTW's header, records and
# <APP_LoTW_EOF>), started by POST /satconfirmations/sync. Meanwhile one client posts /satlog
# every 100 ms. Prints the server's resident memory idle and its peak during the sync (VmHWM,
# reset before the sync), the longest and median /satlog wait, the sync's time and outcome, and
# the load average; nothing is asserted.
# Usage: bench/lotw/sync_load.sh [build dir] [records per report, default 3000000]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
records=${2:-3000000}
source "$(dirname "$0")/../server.sh"

python3 "$(dirname "$0")/report_standin.py" "$records" > "$work/standin.port" &
standin=$!
for _ in $(seq 100); do [[ -s $work/standin.port ]] && break; sleep 0.1; done
port=$(cat "$work/standin.port")

cp "$build/Kavrel_Log_Server" "$work/"
mkdir "$work/Logs"
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\nLOTW_USERNAME = Q0TST\nLOTW_PASSWORD = bench\nLOTW_SYNC_HOURS = 0\nLOTW_REPORT_URL = http://127.0.0.1:%s/lotwreport.adi\n' \
  "$work" "$port" > "$work/settings.ini"
start_server

echo "LoTW sync through the server: 2 reports of $records records each (the second the same QSOs confirmed)"
load_average
python3 - "$pid" "$(cd "$(dirname "$0")/../memory" && pwd)" <<'PY'
import json, statistics, sys, time, urllib.request
pid = sys.argv[1]
base = "http://127.0.0.1:5000"

sys.path.insert(0, sys.argv[2])
from proc_status import ProcStatus
status = ProcStatus(pid).field  # MiB

def request(path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, headers={"Content-Type": "application/json"} if data else {})
    try:
        with urllib.request.urlopen(req, timeout=120) as reply:
            return reply.status, json.loads(reply.read() or b"{}")
    except urllib.error.HTTPError as e:
        return e.code, {}

def satlog(n):
    start = time.perf_counter()
    code, _ = request("/satlog", {"call": "Q%dW" % n, "mode": "FM", "satellite": "SO-50",
                                  "uplinkHz": 145850000, "downlinkHz": 436795000})
    return time.perf_counter() - start, code

for n in range(5):  # warm-up
    satlog(n)
time.sleep(1)
idle = status("VmRSS")
with open("/proc/%s/clear_refs" % pid, "w") as f:
    f.write("5")  # the peak starts again from here
before = (request("/satconfirmations?limit=1")[1].get("lastSync") or {}).get("at")
start = time.perf_counter()
code, _ = request("/satconfirmations/sync", {})
if code != 202:
    sys.exit("the sync did not start: HTTP %d" % code)
waits, failures, n, last = [], 0, 100, None
while True:
    wait, code = satlog(n)
    n += 1
    waits.append(wait)
    failures += code != 200
    if n % 10 == 0:
        last = request("/satconfirmations?limit=1")[1].get("lastSync")
        if last and last.get("at") != before:
            break
    time.sleep(0.1)
took = time.perf_counter() - start
print("sync: %.1f s, %s: %s" % (took, last["outcome"], last["message"]))
print("server memory: %.0f MiB idle, peak %.0f MiB during the sync (+%.0f MiB)" % (idle, status("VmHWM"), status("VmHWM") - idle))
print("/satlog during the sync: %d posts (%d not 200), median %.1f ms, longest %.1f ms"
      % (len(waits), failures, statistics.median(waits) * 1000, max(waits) * 1000))
PY
load_average
