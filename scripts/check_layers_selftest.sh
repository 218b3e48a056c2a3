#!/usr/bin/env bash
# Proves that check_layers.sh refuses what it must: a tree with a wrong-way include, OS code
# outside platform/ (and outside test_support's *_posix.cpp and *_windows.cpp) and a JSON type in a logbook header fails with one line for each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/logbook" "$tree/uploads" "$tree/platform" "$tree/test_support"
printf '#include "uploads/upload_worker.h"\n' >"$tree/logbook/store.cpp"
printf '#include <unistd.h>\n#ifdef _WIN32\n#endif\n' >"$tree/logbook/file.cpp"
printf '#include <unistd.h>\n#include "text/text.h"\n' >"$tree/platform/ok.cpp"
printf 'void f(const JsonValue&);\n' >"$tree/logbook/search.h"
printf '#include "logbook/adif.h"\n' >"$tree/uploads/ok.cpp"
printf '#include <windows.h>\n' >"$tree/test_support/process_windows.cpp"
printf '#include <spawn.h>\n' >"$tree/test_support/process.cpp"
expected="logbook/file.cpp:1: logbook may not hold OS-specific code (<unistd.h>)
logbook/file.cpp:2: logbook may not hold OS-specific code (ifdef _WIN32)
logbook/search.h:1: logbook headers may not use JSON types
logbook/store.cpp:1: logbook may not include uploads
test_support/process.cpp:1: test_support keeps OS-specific code in *_posix.cpp and *_windows.cpp (<spawn.h>)"
set +e
got="$(bash "$here/check_layers.sh" "$tree")"
status=$?
set -e
if [[ $status -ne 1 || "$got" != "$expected" ]]; then
  echo "check_layers.sh gave status $status and:"; echo "$got"
  echo "expected status 1 and:"; echo "$expected"
  exit 1
fi
echo "wrong-way include, OS code and JSON type refused"
