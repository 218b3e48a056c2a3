#!/usr/bin/env bash
# Compiles the rig driver for a bare-metal Cortex-M4 as a controller firmware would (-Os, no
# exceptions, no RTTI) against the minimal board.h beside this script, fails when the objects
# reference an allocation function, and prints the driver's code size.
# Usage: check_build.sh <source dir> <scratch dir>   (run by CTest)
set -euo pipefail
src=$1
work=$2
mkdir -p "$work"
cxx=arm-none-eabi-g++
if ! command -v "$cxx" >/dev/null; then
  echo "$cxx not found: scripts/setup.sh --with-test-tools installs gcc-arm-none-eabi" >&2
  exit 1
fi

flags=(-std=c++20 -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -Os
       -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Wextra -Werror
       -I"$src/rig" -I"$src/rig/tests/cortex_m4")
objects=()
for source in ft847.cpp ft847_codec.cpp; do
  object="$work/${source%.cpp}.o"
  "$cxx" "${flags[@]}" -c "$src/rig/$source" -o "$object"
  objects+=("$object")
done

# operator new in every form, the C allocators, and what a thrown exception would allocate.
# operator delete is left out: the interface's virtual destructor makes the compiler emit a
# deleting destructor that names it, and it runs only if a firmware deletes a driver it made
# with new.
allocation='^(_Zn[wa].*|malloc|calloc|realloc|aligned_alloc|posix_memalign|__cxa_allocate_exception|__cxa_throw)$'
found=$(arm-none-eabi-nm -u "${objects[@]}" | awk '{print $NF}' | grep -E "$allocation" || true)
if [[ -n "$found" ]]; then
  echo "The rig driver references allocation functions:" >&2
  echo "$found" >&2
  exit 1
fi

text=$(arm-none-eabi-size -B "${objects[@]}" | awk 'NR > 1 { sum += $1 } END { print sum }')
echo "rig driver for Cortex-M4 (-Os, no exceptions, no RTTI): ${text} bytes of code, no allocation"
