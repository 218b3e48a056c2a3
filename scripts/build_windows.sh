#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/: the dependencies first (reused from
# their prefix when present, see scripts/windows_deps.sh), then the project with
# cmake/mingw-w64-x86_64.cmake. Prints how long each step took. Run from any directory.
# Usage: scripts/build_windows.sh [target...]   (default: the programs and the test programs
#        that build for Windows; "all" builds everything)
# The prefix is $KAVREL_WINDOWS_DEPS, else ~/.cache/kavrel-windows-deps.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${KAVREL_WINDOWS_DEPS:-$HOME/.cache/kavrel-windows-deps}
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(Kavrel_Log_Server kavrel_dxcc_build ft847_sim rig_tests text_tests formats_tests)
fi

took() { echo "build_windows: $1 took $((SECONDS - $2)) s"; }

start=$SECONDS
scripts/windows_deps.sh "$prefix"
prefix=$(cd "$prefix" && pwd)
took "dependencies" "$start"
# The same map data as the Linux build (scripts/map_data.sh, ~/.cache/kavrel-map-data).
scripts/map_data.sh

start=$SECONDS
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DKAVREL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
took "configure" "$start"

start=$SECONDS
cmake --build build-windows -j"$(nproc)" --target "${targets[@]}"
took "build (${targets[*]})" "$start"
