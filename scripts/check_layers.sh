#!/usr/bin/env bash
# Holds the direction of the layers: every role folder may include only itself and the folders
# to its left (see the code map in README.md). Also keeps OS-specific code (an #if on a platform
# macro, an include of an OS header) inside platform/, in test support files named *_posix.cpp
# and *_windows.cpp and in test files named *_posix_test.cpp and *_windows_test.cpp, SQLite's C
# header inside sqlite/ (its one owner, in every folder), and JSON types out of the http/ and
# logbook/ headers. Prints one "file:line: ..." line per breach and
# exits 1 when there is one. Usage: check_layers.sh [source root] (default: the repository).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# What each folder may include besides itself. rig/ includes no other folder at all.
declare -A allowed=(
  [text]=""
  [platform]="text"
  [formats]="text platform"
  [sqlite]="text platform"
  [logbook]="text platform formats sqlite"
  [uploads]="text platform formats sqlite logbook"
  [http]="text platform formats sqlite"
  [log_server]="text platform formats sqlite logbook uploads http"
  [tools/dxcc_build]="text platform sqlite"
  [rig]=""
  [rig_sim]="rig"
  [test_support]="text platform formats sqlite logbook uploads http log_server"
)
# What a folder's tests may include besides that: the DXCC builder's tests read the database it
# writes back through the logbook's lookup, the program that uses it.
declare -A tests_also=(
  [tools/dxcc_build]="logbook formats platform"
)
# Folders whose product code may not hold OS-specific code (platform/ is where it goes; the rig
# driver reaches its host only through its board.h).
os_free="text formats sqlite logbook uploads http log_server tools/dxcc_build rig"
project_folders="text platform formats sqlite logbook uploads http log_server tools rig rig_sim test_support bench fuzz"

# An #if on a macro that names the system or its compiler, or an include of an OS header.
platform_macros='_WIN32|_WIN64|__linux__|__linux|__gnu_linux__|__APPLE__|__MACH__|_MSC_VER|__unix__|__unix|__MINGW32__|__MINGW64__|__CYGWIN__|__FreeBSD__|__NetBSD__|__OpenBSD__|__ANDROID__'
os_headers='[Ww]indows\.h|winsock2?\.h|ws2tcpip\.h|mswsock\.h|iphlpapi\.h|shellapi\.h|shlobj\.h|io\.h|process\.h|direct\.h|conio\.h|unistd\.h|fcntl\.h|spawn\.h|signal\.h|csignal|poll\.h|pthread\.h|netdb\.h|dlfcn\.h|dirent\.h|termios\.h|sched\.h|semaphore\.h|pwd\.h|grp\.h|syslog\.h|ifaddrs\.h|sys/[^>]*|arpa/[^>]*|netinet/[^>]*|net/[^>]*'
os_code="^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\\b.*\\b($platform_macros)\\b|^[[:space:]]*#[[:space:]]*include[[:space:]]*<($os_headers)>"

failed=0
report() { echo "$1"; failed=1; }

folder_of() {  # the role folder of a path, or empty
  case "$1" in
    tools/dxcc_build/*) echo "tools/dxcc_build" ;;
    */*) local top="${1%%/*}"; [[ -n "${allowed[$top]+set}" ]] && echo "$top" || true ;;
  esac
}

is_allowed() {  # folder, included folder
  [[ "$1" == "$2" ]] && return 0
  local f
  for f in ${allowed[$1]}; do [[ "$f" == "$2" ]] && return 0; done
  return 1
}

while IFS= read -r file; do
  # Rule 0: SQLite's C API stays inside sqlite/, in every folder (benchmarks and fuzz targets too).
  if [[ "$file" != sqlite/* ]]; then
    while IFS=: read -r line _; do
      report "$file:$line: only sqlite/ may include <sqlite3.h>"
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]sqlite3(ext)?\.h[>"]' "$file")
  fi
  folder="$(folder_of "$file")"
  [[ -z "$folder" ]] && continue
  in_tests=0
  [[ "$file" == */tests/* || "$folder" == test_support ]] && in_tests=1
  # Rule 1: includes run left. Tests may also use the shared test support.
  while IFS=: read -r line target; do
    case "$target" in
      tools/dxcc_build/*) included="tools/dxcc_build" ;;
      */*) included="${target%%/*}" ;;
      *) continue ;;
    esac
    [[ " $project_folders " == *" $included "* ]] || continue
    [[ $in_tests == 1 && "$included" == test_support ]] && continue
    if [[ $in_tests == 1 && " ${tests_also[$folder]-} " == *" $included "* ]]; then continue; fi
    is_allowed "$folder" "$included" || report "$file:$line: $folder may not include $included"
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
  # Rule 2: OS-specific code only in platform/.
  if [[ $in_tests == 0 && " $os_free " == *" $folder "* ]]; then
    while IFS=: read -r line what; do
      report "$file:$line: $folder may not hold OS-specific code ($what)"
    done < <(grep -nE "$os_code" "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*(include[[:space:]]*)?/\1:/')
  fi
  # Rule 2b: the shared test support keeps its OS-specific code in files named for their system.
  if [[ "$folder" == test_support && ! "$file" =~ _(posix|windows)\.cpp$ ]]; then
    while IFS=: read -r line what; do
      report "$file:$line: test_support keeps OS-specific code in *_posix.cpp and *_windows.cpp ($what)"
    done < <(grep -nE "$os_code" "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*(include[[:space:]]*)?/\1:/')
  fi
  # Rule 2c: so do the tests, in files the other system's build leaves out.
  if [[ "$file" == */tests/* && ! "$file" =~ _(posix|windows)_test\.cpp$ ]]; then
    while IFS=: read -r line what; do
      report "$file:$line: tests keep OS-specific code in *_posix_test.cpp and *_windows_test.cpp ($what)"
    done < <(grep -nE "$os_code" "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*(include[[:space:]]*)?/\1:/')
  fi
  # Rule 3: the HTTP layer and the logbook speak no JSON in their headers.
  if [[ $in_tests == 0 && "$file" == *.h && ( "$folder" == http || "$folder" == logbook ) ]]; then
    while IFS=: read -r line _; do
      report "$file:$line: $folder headers may not use JSON types"
    done < <(grep -nE 'formats/json\.h|\bJson(Value|Object|Array)\b' "$file")
  fi
done < <(for d in $project_folders; do [[ -d "$d" ]] && find "$d" -type f \( -name '*.h' -o -name '*.cpp' \); done | sort)

exit $failed
