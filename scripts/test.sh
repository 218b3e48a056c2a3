#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end) with CTest, then
# builds the fuzz targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-test-tools
(cd build && ctest --output-on-failure --timeout 600)

# The fuzz targets: a tree of their own built with clang, each target fuzzing its seeds for a
# bounded time (about 20 s each) as one CTest.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
cd build-fuzz
ctest --output-on-failure --timeout 600
