#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end) with CTest, then
# builds the fuzz targets with clang and runs each for a bounded time, then cross-builds the
# Windows programs and runs their tests under Wine, then builds the Windows setup and the Debian
# package and tests them. Prints how long each stage took, and the whole.
# Tests run side by side (ctest -j); the end-to-end ones, which bind the fixed ports 5000 and
# 50001, take CTest's lock "fixed_ports" and so run one at a time beside the others.
# KAVREL_FUZZ_SECONDS (default 6) is how long each fuzz target runs here; longer runs by hand:
#   cmake -DKAVREL_FUZZ_SECONDS=600 build-fuzz && (cd build-fuzz && ctest -j2)
set -euo pipefail
cd "$(dirname "$0")/.."
# Every test runs in a zone nine hours east of UTC (Wine takes the same zone for Windows): a time
# written in local time but labelled UTC shows as nine hours off.
export TZ=JST-9
jobs=$(($(nproc) + 2))  # tests wait on child programs and sockets more than they compute
fuzz_seconds=${KAVREL_FUZZ_SECONDS:-6}
start=$SECONDS
all_start=$SECONDS
took() { echo "test.sh: $1 took $((SECONDS - start)) s"; start=$SECONDS; }

scripts/setup.sh --with-test-tools
(cd build && ctest --output-on-failure --timeout 600 -j "$jobs")
took "Linux build and tests"

# The fuzz targets: a tree of their own built with clang, each target fuzzing its seeds for a
# bounded time ($fuzz_seconds s each) as one CTest, side by side.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_FUZZ=ON \
      -DKAVREL_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
(cd build-fuzz && ctest --output-on-failure --timeout 600 -j "$(nproc)")
took "fuzz build and runs"

# The Windows programs: cross-built with MinGW-w64 against dependencies built once into a prefix
# outside the tree, their test suites run under Wine with a persistent wineserver, then the
# Windows log server end to end.
scripts/build_windows.sh all
took "Windows dependencies and build"
export WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wine-prefix"
mkdir -p "$WINEPREFIX"   # wineserver refuses a prefix directory that does not exist yet
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p
# Wine's own services start here, not inside a test (they would hold ctest's output open).
wine cmd /c exit >/dev/null 2>&1 </dev/null
# Under Wine a test program now and then ends at once without printing a line (Wine did not
# start it; seen under heavy load, never on Linux): the tests that failed run once more, one at
# a time, named, and must pass then. A real fault fails again.
if ! (cd build-windows && ctest --output-on-failure --timeout 600 -j "$jobs"); then
  echo "test.sh: the Windows tests that failed run once more, one at a time:"
  (cd build-windows && ctest --rerun-failed --output-on-failure --timeout 600)
fi
scripts/windows_e2e.sh build-windows
took "Windows tests under Wine"

# The packages an operator installs: the Windows setup (run under Wine in a fresh prefix of its
# own) and the Debian package (run from its unpacked tree).
scripts/package.sh
scripts/package_test.sh
took "packages"
echo "test.sh: all stages took $((SECONDS - all_start)) s"
