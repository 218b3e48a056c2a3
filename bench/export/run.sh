#!/usr/bin/env bash
# GET /satexport.adi of a generated logbook (default 200,000 QSOs, each with three ledger rows and
# every second one confirmed by LoTW) through the real server on loopback: the export's time, its
# size and records, and the server's peak memory during it (VmHWM, reset through
# /proc/<pid>/clear_refs first) against its resident memory before, with the load average.
# Nothing is asserted. Linux only; uses port 5000 (waits for it to be free) and the sqlite3 shell.
# Usage: bench/export/run.sh [build dir] [QSOs] [exports]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rows=${2:-200000}
exports=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)" >&2; exit 2; }
source "$here/../server.sh"

"$build/bench_search" --make-logbook "$work/Logs" "$rows" > /dev/null
cp "$build/Kavrel_Log_Server" "$work/"
printf '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = %s/Logs\n' "$work" > "$work/settings.ini"

# The first start makes the ledger's and LoTW's tables; then every QSO gets its three ledger rows
# and every second one LoTW's confirmation, as the ledger and the LoTW sync key them.
start_server
stop_server
sqlite3 "$work/Logs/Sat_logbook.db" "
  INSERT OR REPLACE INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at, outcome, ever_sent)
    SELECT upper(trim(call)), trim(qso_date), substr(trim(time_on), 1, 4), lower(trim(band)), upper(trim(mode)),
           s.service, s.state, '2025-01-01T00:00:00.000Z', 'bench', s.state = 'sent'
    FROM qso_log, (SELECT 'LoTW' AS service, 'accepted' AS state UNION ALL SELECT 'eQSL', 'sent'
                   UNION ALL SELECT 'ClubLog', 'skipped') AS s;
  INSERT OR IGNORE INTO lotw_qso (call, qso_date, time_on, band, mode, sat_name, qsl_rcvd, qslrdate, qso_id)
    SELECT upper(call), qso_date, time_on, upper(band), upper(mode), coalesce(sat_name, ''), 'Y', '20250201', id
    FROM qso_log WHERE id % 2 = 0;"

start_server
echo "ADIF export of $rows QSOs through the server"
load_average
python3 - "$pid" "$here" "$exports" "$work/export.adi" <<'PY'
import sys, time, urllib.request
pid, here, exports, target = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, here + "/../memory")
from proc_status import ProcStatus
server = ProcStatus(pid)

time.sleep(12)  # the start's work settled
for run in range(1, exports + 1):
    before = server.rss()
    with open("/proc/%s/clear_refs" % pid, "w") as f:
        f.write("5")  # VmHWM starts again from the present VmRSS
    start = time.perf_counter()
    size = 0
    with urllib.request.urlopen("http://127.0.0.1:5000/satexport.adi", timeout=600) as reply, open(target, "wb") as out:
        first = None
        while True:
            piece = reply.read(1 << 16)
            if not piece:
                break
            if first is None:
                first = time.perf_counter() - start
            size += len(piece)
            out.write(piece)
    took = time.perf_counter() - start
    peak = server.field("VmHWM")
    with open(target, "rb") as f:
        records = f.read().count(b"<EOR>")
    print("export %d: %d records, %.1f MiB in %.2f s (first byte after %.2f s); VmRSS before %.0f MiB, peak %.0f MiB (%+.0f MiB); %s"
          % (run, records, size / 1048576, took, first or 0, before, peak, peak - before, server.parts()), flush=True)
time.sleep(12)
print("12 s after the last export: VmRSS %.0f MiB; %s" % (server.rss(), server.parts()))
PY
load_average
