#!/usr/bin/env bash
# Installs what is missing, builds, lays out a demo settings.ini and log directory beside the
# program (never overwriting the operator's own), builds the DXCC prefix database when none is
# there yet, and starts the log server in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p build/Logs
if [[ ! -f build/settings.ini ]]; then
  cp scripts/demo_settings.ini build/settings.ini
  echo "Demo settings written to build/settings.ini"
fi
if [[ ! -f build/Logs/dxcc_list.db && -x build/kavrel_dxcc_build && -f /usr/share/hamradio-files/cty.csv ]]; then
  build/kavrel_dxcc_build /usr/share/hamradio-files/cty.csv build/Logs/dxcc_list.db
fi
exec build/Kavrel_Log_Server
