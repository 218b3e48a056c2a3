#!/usr/bin/env bash
# Proves that check_layers.sh refuses what it must: a tree with a wrong-way include, OS code
# (platform macros, OS headers) outside platform/, outside test_support's *_posix.cpp and
# *_windows.cpp and outside tests named *_posix_test.cpp and *_windows_test.cpp, SQLite's C header
# outside sqlite/, and a JSON type in a logbook header fails with one line for each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/logbook/tests" "$tree/uploads" "$tree/platform" "$tree/test_support" "$tree/log_server/tests" "$tree/rig" \
  "$tree/sqlite/tests" "$tree/bench/dxcc"
printf '#include "uploads/upload_worker.h"\n' >"$tree/logbook/store.cpp"
printf '#include <unistd.h>\n#ifdef _WIN32\n#endif\n' >"$tree/logbook/file.cpp"
printf '#include <pthread.h>\n#include <netdb.h>\n#include <csignal>\n#include <sys/socket.h>\n' >"$tree/uploads/net.cpp"
printf '#if defined(__APPLE__) || X\n#elif __unix__\n#endif\n#ifndef KAVREL_WIN32_NAME\n#endif\n' >"$tree/uploads/macro.cpp"
printf '#ifdef __linux__\n#endif\n' >"$tree/rig/driver.cpp"
printf '#include <unistd.h>\n#include "text/text.h"\n' >"$tree/platform/ok.cpp"
printf '#ifdef _MSC_VER\n#endif\n' >"$tree/platform/ok.h"
printf 'void f(const JsonValue&);\n' >"$tree/logbook/search.h"
printf '#include "logbook/adif.h"\n' >"$tree/uploads/ok.cpp"
printf '#include <windows.h>\n' >"$tree/test_support/process_windows.cpp"
printf '#include <spawn.h>\n' >"$tree/test_support/process.cpp"
printf '#include <sys/resource.h>\n' >"$tree/log_server/tests/limit_posix_test.cpp"
printf '#include <windows.h>\n' >"$tree/logbook/tests/file_windows_test.cpp"
printf '#ifdef __linux__\n#endif\n#include <signal.h>\n' >"$tree/log_server/tests/server_test.cpp"
printf '#include <sqlite3.h>\n' >"$tree/sqlite/database.cpp"
printf '#include <sqlite3.h>\n' >"$tree/sqlite/tests/database_test.cpp"
printf '#include "sqlite/database.h"\n#include <sqlite3.h>\n' >"$tree/uploads/ledger.cpp"
printf '#include <gtest/gtest.h>\n  #  include "sqlite3.h"\n' >"$tree/logbook/tests/store_test.cpp"
printf '#include <sqlite3.h>\n' >"$tree/bench/dxcc/bench.cpp"
expected="bench/dxcc/bench.cpp:1: only sqlite/ may include <sqlite3.h>
log_server/tests/server_test.cpp:1: tests keep OS-specific code in *_posix_test.cpp and *_windows_test.cpp (ifdef __linux__)
log_server/tests/server_test.cpp:3: tests keep OS-specific code in *_posix_test.cpp and *_windows_test.cpp (<signal.h>)
logbook/file.cpp:1: logbook may not hold OS-specific code (<unistd.h>)
logbook/file.cpp:2: logbook may not hold OS-specific code (ifdef _WIN32)
logbook/search.h:1: logbook headers may not use JSON types
logbook/store.cpp:1: logbook may not include uploads
logbook/tests/store_test.cpp:2: only sqlite/ may include <sqlite3.h>
rig/driver.cpp:1: rig may not hold OS-specific code (ifdef __linux__)
test_support/process.cpp:1: test_support keeps OS-specific code in *_posix.cpp and *_windows.cpp (<spawn.h>)
uploads/ledger.cpp:2: only sqlite/ may include <sqlite3.h>
uploads/macro.cpp:1: uploads may not hold OS-specific code (if defined(__APPLE__) || X)
uploads/macro.cpp:2: uploads may not hold OS-specific code (elif __unix__)
uploads/net.cpp:1: uploads may not hold OS-specific code (<pthread.h>)
uploads/net.cpp:2: uploads may not hold OS-specific code (<netdb.h>)
uploads/net.cpp:3: uploads may not hold OS-specific code (<csignal>)
uploads/net.cpp:4: uploads may not hold OS-specific code (<sys/socket.h>)"
set +e
got="$(bash "$here/check_layers.sh" "$tree")"
status=$?
set -e
if [[ $status -ne 1 || "$got" != "$expected" ]]; then
  echo "check_layers.sh gave status $status and:"; echo "$got"
  echo "expected status 1 and:"; echo "$expected"
  exit 1
fi
echo "wrong-way include, platform macros, OS headers, SQLite's header outside sqlite/ and JSON type refused"
