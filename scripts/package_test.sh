#!/usr/bin/env bash
# Checks what scripts/package.sh put into dist/, as an operator would meet it:
# - deb: the layout, lintian, the unit (systemd-analyze verify), and the unpacked package in a
#   chroot of its tree (as root, in a private mount namespace): its postinst, then its server as
#   the user kavrel with the packaged settings: /health, a QSO with DXCC data, the version.
# - windows: the setup run silently into a fresh Wine prefix, the installed server (/health,
#   discovery, /satlog with DXCC data in C:\Logs), a second and third setup (settings kept, the
#   DXCC database rule), the silent uninstall (program gone, C:\Logs whole, settings.ini kept),
#   then an install into a folder of the operator's choice and its silent update there.
# Binds TCP 5000 and UDP 50001: run it alone. Needs curl, python3, wine, lintian.
# Usage: scripts/package_test.sh [deb|windows]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
version=$(sed -n 's/^project(Kavrel VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
work=$(mktemp -d /tmp/kavrel_package_test_XXXXXX)
server_pid=""
wine_prefix=""
cleanup() {
  [[ -n "$server_pid" ]] && kill -KILL "$server_pid" 2>/dev/null || true
  [[ -n "$wine_prefix" ]] && WINEPREFIX="$wine_prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/out.txt "$work"/err.txt; do [[ -f "$f" ]] && cat "$f"; done; exit 1; }
pass() { echo "ok: $*"; }

post() {  # path body -> "status body"
  curl -s -o "$work/reply.json" -w '%{http_code}' -H 'Content-Type: application/json' \
       --data-binary "$2" "http://127.0.0.1:5000$1"
  echo " $(cat "$work/reply.json")"
}
wait_for_health() {  # pid of the server's launcher
  for _ in $(seq 1 120); do
    curl -fs http://127.0.0.1:5000/health > "$work/health.json" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || fail "the server ended at start-up"
    sleep 0.5
  done
  fail "no /health answer"
}
discovery_probe() {
  python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(b"KAVREL_LOG_DISCOVER_V1 0123456789abcdef", ("127.0.0.1", 50001))
print(s.recvfrom(512)[0].decode())
PY
}
# /satlog, then the QSO as the logbook holds it: the country must come from dxcc_list.db.
check_qso_with_dxcc() {  # call country
  local r
  r=$(post /satlog "{\"call\": \"$1\", \"mode\": \"FM\", \"satellite\": \"ISS\", \"uplinkHz\": 145990000, \"downlinkHz\": 437800000}")
  [[ "$r" == 200* ]] || fail "/satlog: $r"
  r=$(post /satsearch "{\"call\": \"$1\"}")
  [[ "$r" == 200* && "$r" == *'"count": 1'* && "$r" == *"\"country\": \"$2\""* ]] || fail "/satsearch: $r"
  pass "/satlog stored $1 with country $2"
}
check_page_version() {
  # The page is read whole first: under pipefail, grep -q ending at the first match could fail
  # curl's write and with it the check.
  local page
  page=$(curl -fs http://127.0.0.1:5000/) || fail "the logbook page does not answer"
  grep -qF "<small id=\"version\">Kavrel $version</small>" <<< "$page" ||
    fail "the logbook page does not show version $version"
  pass "the logbook page shows $version"
}
stop_server() {  # pid to interrupt, pid to wait for
  kill -INT "$1"
  for _ in $(seq 1 60); do kill -0 "$2" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$2" 2>/dev/null && fail "no stop after Ctrl+C"
  local status=0
  wait "$2" || status=$?
  server_pid=""
  grep -q '^\[KAVREL LOG\] Stopped\.' "$work/out.txt" || fail "no stop lines"
  [[ $status -eq 0 ]] || fail "exit status $status after Ctrl+C"
}

test_deb() {
  local deb="dist/kavrel_${version}_amd64.deb"
  [[ -f "$deb" ]] || fail "$deb missing"
  dpkg-deb --contents "$deb" > "$work/contents.txt"
  for entry in ./opt/kavrel/Kavrel_Log_Server ./opt/kavrel/kavrel_dxcc_build \
               "./opt/kavrel/settings.ini -> /etc/kavrel/settings.ini" ./etc/kavrel/settings.ini \
               ./usr/lib/systemd/system/kavrel-log-server.service ./usr/share/doc/kavrel/copyright; do
    grep -qF -- "$entry" "$work/contents.txt" || fail "the package lacks $entry"
  done
  [[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" == /etc/kavrel/settings.ini ]] ||
    fail "/etc/kavrel/settings.ini is not the conffile"
  local depends
  depends=$(dpkg-deb --field "$deb" Depends)
  [[ "$depends" == *libsqlite3-0* && "$depends" == *libcurl4* && "$depends" == *hamradio-files* &&
     "$depends" == *xvfb* && "$depends" == *xauth* ]] ||
    fail "Depends: $depends"
  pass "layout, conffile and Depends ($depends)"

  lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian reports an error"; }
  pass "lintian: no error"

  local root="$work/root"
  dpkg-deb -x "$deb" "$root"
  grep -q '^LOG_DIR = /var/lib/kavrel/Logs$' "$root/etc/kavrel/settings.ini" || fail "packaged LOG_DIR"
  local unit=/usr/lib/systemd/system/kavrel-log-server.service
  for line in User=kavrel Restart=on-failure KillSignal=SIGINT KillMode=mixed ExecStart=/opt/kavrel/Kavrel_Log_Server; do
    grep -qx "$line" "$root$unit" || fail "the unit lacks $line"
  done
  if command -v systemd-analyze >/dev/null; then
    # Verified against the package's /opt, so that ExecStart is checked too; any remark fails.
    unshare --mount --fork -- sh -c 'mount --bind "$1/opt" /opt && systemd-analyze verify "$1$2"' sh "$root" "$unit" \
      > "$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; fail "systemd-analyze verify"; }
    [[ ! -s "$work/verify.txt" ]] || { cat "$work/verify.txt"; fail "systemd-analyze verify has remarks"; }
    pass "systemd-analyze verify accepts the unit"
  fi

  # The installed tree: the package's /usr over the host's (libraries, tools, hamradio-files),
  # the package's /opt and /etc, the host's account files; the package's postinst run in it as
  # dpkg runs it.
  for d in lib lib64 bin sbin; do ln -s "usr/$d" "$root/$d"; done
  mv "$root/usr" "$root/usr.package"
  mkdir "$root/usr"
  mkdir -p "$root/proc" "$root/dev" "$root/run" "$root/tmp" "$root/var/lib/dpkg" "$root/DEBIAN"
  chmod 1777 "$root/tmp"
  for f in passwd group login.defs adduser.conf nsswitch.conf pam.conf pam.d security; do
    [[ -e "/etc/$f" ]] && cp -a "/etc/$f" "$root/etc/"
  done
  install -m 0640 /dev/null "$root/etc/shadow"   # no password of the host's in the copy
  install -m 0640 /dev/null "$root/etc/gshadow"
  : > "$root/var/lib/dpkg/statoverride"
  dpkg-deb --control "$deb" "$root/DEBIAN"
  cat > "$work/in_root.sh" <<'SH'
set -e
root=$1; user=$2; shift 2
mount --make-rprivate /
mount -t overlay overlay -o lowerdir="$root/usr.package:/usr" "$root/usr"
mount --rbind /proc "$root/proc"
mount --rbind /dev "$root/dev"
echo $$ > "$root/../server.pid"
exec chroot --userspec="$user" "$root" "$@"
SH
  in_root() { unshare --mount --fork --kill-child -- sh "$work/in_root.sh" "$root" "$@"; }
  local maintscript=(env DPKG_MAINTSCRIPT_PACKAGE=kavrel DPKG_MAINTSCRIPT_NAME=postinst /DEBIAN/postinst)
  in_root 0:0 "${maintscript[@]}" configure "" > "$work/postinst.txt" 2>&1 ||
    { cat "$work/postinst.txt"; fail "postinst configure"; }
  local ids
  ids=$(awk -F: '$1 == "kavrel" { print $3 ":" $4 }' "$root/etc/passwd")
  [[ -n "$ids" ]] || fail "postinst made no user kavrel"
  [[ "$(stat -c '%u:%g %a' "$root/var/lib/kavrel/Logs")" == "$ids 750" ]] || fail "the log directory's owner or mode"
  [[ "$(stat -c '%u:%g %a' "$root/etc/kavrel/settings.ini")" == "0:${ids#*:} 640" ]] || fail "settings.ini's owner or mode"
  [[ -f "$root/var/lib/kavrel/Logs/dxcc_list.db" ]] || { cat "$work/postinst.txt"; fail "postinst built no dxcc_list.db"; }
  [[ -L "$root/etc/systemd/system/multi-user.target.wants/kavrel-log-server.service" ]] ||
    fail "postinst did not enable the unit"
  # An upgrade's configure keeps the database and the user.
  touch -d '2001-01-01' "$root/var/lib/kavrel/Logs/dxcc_list.db"
  in_root 0:0 "${maintscript[@]}" configure 0.9.0 > "$work/postinst.txt" 2>&1 ||
    { cat "$work/postinst.txt"; fail "postinst configure on upgrade"; }
  [[ "$(stat -c %Y "$root/var/lib/kavrel/Logs/dxcc_list.db")" == "$(date -d 2001-01-01 +%s)" ]] ||
    fail "an upgrade rebuilt the existing dxcc_list.db"
  pass "postinst: user kavrel, log directory, settings mode, dxcc_list.db, unit enabled; an upgrade keeps them"

  local shown
  shown=$(in_root "$ids" /opt/kavrel/Kavrel_Log_Server --version)
  [[ "$shown" == "Kavrel_Log_Server $version" ]] || fail "--version of the package: $shown"
  pass "--version: $shown"

  in_root "$ids" /opt/kavrel/Kavrel_Log_Server > "$work/out.txt" 2> "$work/err.txt" &
  local launcher=$!
  server_pid=$launcher  # until the server's own: unshare --kill-child takes it along
  wait_for_health "$launcher"
  server_pid=$(cat "$work/server.pid")
  grep -qF '[KAVREL LOG] Settings loaded:' "$work/out.txt" || fail "packaged settings not loaded"
  grep -qx '/opt/kavrel/settings.ini' "$work/out.txt" || fail "settings not read beside the program"
  pass "the packaged server answers /health with /etc/kavrel/settings.ini"
  check_qso_with_dxcc JA1ABC Japan
  check_page_version
  ls "$root/var/lib/kavrel/Logs"/SAT_real_time_log_*.adi >/dev/null 2>&1 || fail "no monthly log in /var/lib/kavrel/Logs"
  stop_server "$server_pid" "$launcher"
  pass "the QSO is in /var/lib/kavrel/Logs; Ctrl+C stops the server"
}

test_windows() {
  local setup="dist/Kavrel-$version-win64-setup.exe"
  [[ -f "$setup" ]] || fail "$setup missing"
  [[ -f "dist/Kavrel-$version-win64.zip" ]] || fail "the zip is missing"
  unzip -l "dist/Kavrel-$version-win64.zip" > "$work/zip.txt"
  for f in Kavrel_Log_Server.exe kavrel_dxcc_build.exe dxcc_list.db README.txt settings.ini; do
    grep -q "Kavrel-$version/$f\$" "$work/zip.txt" || fail "the zip lacks $f"
  done
  (( $(stat -c %s "$setup") < 15 * 1024 * 1024 )) || fail "the setup is 15 MB or more"

  # The firewall rules cannot be made under Wine: the script must hold them, private only,
  # removed by the uninstaller.
  local nsi=packaging/windows/kavrel.nsi
  grep -qF '!define FIREWALL_RULE "Kavrel Log Server"' "$nsi" || fail "the rule name"
  for rule in 'protocol=TCP localport=5000 profile=private' 'protocol=UDP localport=50001 profile=private'; do
    grep -qF "advfirewall firewall add rule name=\"\${FIREWALL_RULE}\" dir=in action=allow $rule" "$nsi" ||
      fail "no firewall rule with $rule"
  done
  grep -qF 'advfirewall firewall delete rule name="${FIREWALL_RULE}"' "$nsi" || fail "no firewall rule removal"
  grep -q 'Call un.RemoveFirewallRules' <<< "$(sed -n '/^Section "Uninstall"/,/^SectionEnd/p' "$nsi")" ||
    fail "the uninstaller keeps the firewall rules"
  pass "the setup script adds and removes the firewall rules (private networks only)"

  export WINEDEBUG=-all WINEPREFIX="$work/prefix"
  wine_prefix=$WINEPREFIX
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  local c="$WINEPREFIX/drive_c"
  local inst="$c/Program Files/Kavrel"
  local menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kavrel"
  wine "$setup" /S || fail "silent setup: exit status $?"
  for f in Kavrel_Log_Server.exe kavrel_dxcc_build.exe README.txt settings.ini dxcc_list.db uninstall.exe; do
    [[ -f "$inst/$f" ]] || fail "not installed: $f"
  done
  for f in "Kavrel Log Server.lnk" "Kavrel logbook page.url" "Edit settings.lnk" "Uninstall.lnk"; do
    [[ -f "$menu/$f" ]] || fail "no Start-menu entry $f"
  done
  grep -q 'URL=http://localhost:5000/' "$menu/Kavrel logbook page.url" || fail "the logbook page entry"
  (( $(od -An -tu1 -j21 -N1 "$menu/Edit settings.lnk") & 0x20 )) || fail "Edit settings does not run as administrator"
  cmp -s "$inst/dxcc_list.db" "$c/Logs/dxcc_list.db" || fail "C:\\Logs\\dxcc_list.db is not the packaged one"
  pass "silent setup: programs, Start menu, C:\\Logs\\dxcc_list.db"

  local shown
  shown=$(wine "$inst/Kavrel_Log_Server.exe" --version | tr -d '\r')
  [[ "$shown" == "Kavrel_Log_Server $version" ]] || fail "--version of the installed server: $shown"
  pass "--version: $shown"

  # The installed server with the installed settings template.
  (cd "$inst" && exec wine Kavrel_Log_Server.exe > "$work/out.txt" 2> "$work/err.txt") &
  local launcher=$!
  server_pid=$launcher
  wait_for_health "$launcher"
  [[ "$(discovery_probe)" == "KAVREL_LOG_SERVER_V1 0123456789abcdef 5000" ]] || fail "discovery"
  pass "the installed server answers /health and the discovery probe"
  check_qso_with_dxcc VK4ABC Australia
  check_page_version
  ls "$c/Logs"/SAT_real_time_log_*.adi >/dev/null 2>&1 || fail "no monthly log in C:\\Logs"
  stop_server "$launcher" "$launcher"

  # A second setup keeps the operator's settings. The DXCC database the first setup put there
  # (file time unchanged) is replaced when the package's cty.csv is newer than the recorded one.
  printf 'STATION_CALLSIGN = Q0EDT\r\n; edited by the operator\r\n' >> "$inst/settings.ini"
  cp "$inst/settings.ini" "$work/settings.edited"
  cp -p "$c/Logs/dxcc_list.db" "$work/dxcc.ref"
  echo "marker" >> "$c/Logs/dxcc_list.db"
  touch -r "$work/dxcc.ref" "$c/Logs/dxcc_list.db"
  wine reg add 'HKLM\Software\Kavrel' /v DxccCtyVersion /d 20000101 /f /reg:64 >/dev/null 2>&1 || fail "reg add"
  wine "$setup" /S || fail "second silent setup: exit status $?"
  cmp -s "$inst/settings.ini" "$work/settings.edited" || fail "the second setup changed settings.ini"
  cmp -s "$c/Logs/dxcc_list.db" "$inst/dxcc_list.db" || fail "an older packaged dxcc_list.db was not replaced"
  pass "second setup: settings.ini kept, the older packaged DXCC database replaced"

  # A database the operator built (a new file time) stays.
  echo "operator" >> "$c/Logs/dxcc_list.db"
  touch -d '+1 hour' "$c/Logs/dxcc_list.db"
  cp "$c/Logs/dxcc_list.db" "$work/dxcc.operator"
  wine reg add 'HKLM\Software\Kavrel' /v DxccCtyVersion /d 20000101 /f /reg:64 >/dev/null 2>&1 || fail "reg add"
  wine "$setup" /S || fail "third silent setup: exit status $?"
  cmp -s "$c/Logs/dxcc_list.db" "$work/dxcc.operator" || fail "the setup replaced the operator's dxcc_list.db"
  pass "third setup: the operator's DXCC database kept"

  # The silent uninstall: the uninstaller runs from a copy of itself, so wait for its work.
  (cd "$c/Logs" && find . -type f -exec md5sum {} + | sort) > "$work/logs.before"
  wine "$inst/uninstall.exe" /S
  for _ in $(seq 1 120); do [[ -e "$inst/uninstall.exe" || -e "$menu" ]] || break; sleep 0.5; done
  for f in Kavrel_Log_Server.exe kavrel_dxcc_build.exe README.txt dxcc_list.db uninstall.exe; do
    [[ ! -e "$inst/$f" ]] || fail "uninstall left $f"
  done
  [[ ! -e "$menu" ]] || fail "uninstall left the Start-menu folder"
  cmp -s "$inst/settings.ini" "$work/settings.edited" || fail "uninstall removed settings.ini"
  (cd "$c/Logs" && find . -type f -exec md5sum {} + | sort) > "$work/logs.after"
  cmp -s "$work/logs.before" "$work/logs.after" || fail "uninstall changed C:\\Logs"
  if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel' /reg:64 >/dev/null 2>&1; then
    fail "uninstall left its entry in Apps"
  fi
  pass "silent uninstall: program gone, settings.ini and C:\\Logs kept"

  # A folder of the operator's choice: the next setup, silent and without /D, updates that folder
  # (the programs and README.txt replaced, settings.ini kept) and puts nothing into Program Files.
  # /D= takes the rest of the line, blanks included (wine joins the words with blanks).
  local custom="$c/Ham Radio/Kavrel"
  wine "$setup" /S /D=C:\\Ham Radio\\Kavrel || fail "setup into a custom folder: exit status $?"
  [[ -f "$custom/Kavrel_Log_Server.exe" ]] || fail "the setup did not install into C:\\Ham Radio\\Kavrel"
  [[ ! -e "$inst/Kavrel_Log_Server.exe" ]] || fail "/D= installed into Program Files too"
  printf 'STATION_CALLSIGN = Q0CUS\r\n' >> "$custom/settings.ini"
  cp "$custom/settings.ini" "$work/settings.custom"
  echo "an older README" > "$custom/README.txt"
  touch -d '2001-01-01' "$custom/Kavrel_Log_Server.exe"
  wine "$setup" /S || fail "update of the custom folder: exit status $?"
  unzip -p "dist/Kavrel-$version-win64.zip" "Kavrel-$version/README.txt" | cmp -s - "$custom/README.txt" ||
    fail "the update did not replace README.txt in the custom folder"
  (( $(stat -c %Y "$custom/Kavrel_Log_Server.exe") > $(date -d '2001-01-02' +%s) )) ||
    fail "the update did not replace Kavrel_Log_Server.exe in the custom folder"
  cmp -s "$custom/settings.ini" "$work/settings.custom" || fail "the update changed the custom folder's settings.ini"
  [[ ! -e "$inst/Kavrel_Log_Server.exe" ]] || fail "the update installed a second copy into Program Files"
  cmp -s "$inst/settings.ini" "$work/settings.edited" || fail "the update touched Program Files\\Kavrel\\settings.ini"
  local lnk_text
  lnk_text=$(strings -a "$menu/Kavrel Log Server.lnk"; strings -a -el "$menu/Kavrel Log Server.lnk")
  grep -q 'Ham Radio' <<< "$lnk_text" || fail "the Start menu does not start the custom folder's server"
  wine reg query 'HKLM\Software\Kavrel' /v InstallDir /reg:64 2>/dev/null | tr -d '\r' | grep -q 'C:\\Ham Radio\\Kavrel$' ||
    fail "InstallDir is not the custom folder"
  pass "update of a custom-folder install: that folder updated, settings.ini kept, no copy in Program Files"
}

[[ "$what" == windows ]] || test_deb
[[ "$what" == deb ]] || test_windows
echo "PASS: packages ($what)"
