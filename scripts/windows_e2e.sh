#!/usr/bin/env bash
# End-to-end check of the Windows log server under Wine: the real Kavrel_Log_Server.exe (and
# kavrel_dxcc_build.exe for its DXCC database) in a scratch directory, driven over HTTP and UDP
# as the station controller drives it, then stopped with Ctrl+C.
# Usage: scripts/windows_e2e.sh <directory of the .exe files>
# Needs wine, curl and python3; binds TCP 5000 and UDP 50001 (run it alone).
set -euo pipefail
exe_dir="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/kavrel_wine_e2e_XXXXXX)"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$work/prefix}"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -KILL "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- server output:"; cat "$work/out.txt" 2>/dev/null || true; cat "$work/err.txt" 2>/dev/null || true; exit 1; }

mkdir -p "$work/app/Logs"
cp "$exe_dir/Kavrel_Log_Server.exe" "$exe_dir/kavrel_dxcc_build.exe" "$work/app/"
wine_path() { winepath -w "$1" 2>/dev/null; }
cat > "$work/app/settings.ini" <<INI
[Logging]
STATION_CALLSIGN = Q0TST
MY_GRIDSQUARE = PM95
LOG_DIR = $(wine_path "$work/app/Logs")
INI

# The DXCC database, built by the Windows builder from Debian's country file.
cty=/usr/share/hamradio-files/cty.csv
if [[ -f "$cty" ]]; then
  wine "$work/app/kavrel_dxcc_build.exe" "$(wine_path "$cty")" "$(wine_path "$work/app/Logs/dxcc_list.db")" \
    > "$work/dxcc.txt" 2>&1 || { cat "$work/dxcc.txt"; fail "kavrel_dxcc_build.exe"; }
fi

(cd "$work/app" && exec wine Kavrel_Log_Server.exe > "$work/out.txt" 2> "$work/err.txt") &
launcher=$!
for _ in $(seq 1 120); do
  curl -fs http://127.0.0.1:5000/health > "$work/health.json" 2>/dev/null && break
  kill -0 "$launcher" 2>/dev/null || fail "the server ended at start-up"
  sleep 0.5
done
grep -q '"status": "ok"' "$work/health.json" || fail "/health"
server_pid="$(pgrep -f 'Kavrel_Log_Server.exe' | head -1)"
echo "health: $(cat "$work/health.json")"

post() {  # path body -> prints "status body"
  curl -s -o "$work/reply.json" -w '%{http_code}' -H 'Content-Type: application/json' \
       --data-binary "$2" "http://127.0.0.1:5000$1"
  echo " $(cat "$work/reply.json")"
}
r="$(post /satlog '{"call": "JA1ABC", "mode": "FM", "satellite": "ISS", "uplinkHz": 145990000, "downlinkHz": 437800000}')"
echo "satlog: $r"; [[ "$r" == 200* ]] || fail "/satlog"
manual='{"call": "VK4ABC", "satellite": "SO-50", "mode": "FM", "tx": "145.85", "rx": "436.795", "date": "2024/05/01", "time": "12:34"}'
r="$(post /satlogmanual "$manual")"; echo "manual: $r"; [[ "$r" == 200* ]] || fail "/satlogmanual"
r="$(post /satlogmanual "$manual")"; echo "manual again: $r"; [[ "$r" == 409* ]] || fail "duplicate not 409"
r="$(post /satsearch '{"call": "VK4"}')"; echo "search: $r"
[[ "$r" == 200* && "$r" == *'"count": 1'* && "$r" == *'"country": "Australia"'* ]] || fail "/satsearch"

reply="$(python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(b"KAVREL_LOG_DISCOVER_V1 0123456789abcdef", ("127.0.0.1", 50001))
print(s.recvfrom(512)[0].decode())
PY
)"
echo "discovery: $reply"
[[ "$reply" == "KAVREL_LOG_SERVER_V1 0123456789abcdef 5000" ]] || fail "discovery"

month_log="$(ls "$work/app/Logs"/SAT_real_time_log_*.adi | head -1)"
grep -q $'<EOR>\r$' "$month_log" || fail "monthly log without CR LF line ends"
[[ -f "$work/app/Logs/Sat_logbook.db" ]] || fail "no logbook"

kill -INT "$server_pid"
for _ in $(seq 1 40); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$launcher" 2>/dev/null; then fail "no stop after Ctrl+C"; fi
set +e; wait "$launcher"; status=$?; set -e
server_pid=""
grep -q '^\[KAVREL LOG\] Stopping\.\.\.' "$work/out.txt" || fail "no stop line"
grep -q '^\[KAVREL LOG\] Stopped\.' "$work/out.txt" || fail "no stopped line"
[[ $status -eq 0 ]] || fail "exit status $status"
echo "PASS: Windows log server under Wine"
