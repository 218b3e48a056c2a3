#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), fetches the map packages
# of the logbook page (scripts/map_data.sh) and builds into build/:
# what an operator runs (the log server and the DXCC database builder), or with
# --with-test-tools everything (tests, ft847_sim, benchmarks) and the tools the tests use.
# --with-package-tools adds only what scripts/package.sh needs to the operator's programs.
# Usage: scripts/setup.sh [--with-test-tools | --with-package-tools]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}

packages=(cmake g++ make pkg-config
          libboost1.81-dev libboost-regex1.81-dev libsqlite3-dev libcurl4-openssl-dev
          rapidjson-dev libspdlog-dev libfmt-dev libgtest-dev googletest
          hamradio-files sqlite3 ca-certificates curl)
# The build turns the map data of the logbook page into C++ with a Node script (Debian's nodejs
# unless a Node.js is already installed).
command -v node >/dev/null || packages+=(nodejs)
if [[ "$mode" == "--with-test-tools" || "$mode" == "--with-package-tools" ]]; then
  # The Windows build (scripts/build_windows.sh): MinGW-w64 with the posix thread model, dpkg-dev
  # to unpack Debian's curl sources (and dpkg-shlibdeps for the Debian package), npm to fetch
  # SQLite. A Node.js from elsewhere brings its own npm; Debian's npm package would conflict.
  packages+=(g++-mingw-w64-x86-64-posix dpkg-dev)
  command -v npm >/dev/null || packages+=(npm)
  # scripts/package.sh: NSIS for the Windows setup, zip for its zip file.
  packages+=(nsis zip)
fi
if [[ "$mode" == "--with-test-tools" ]]; then
  # The real TQSL (needs an X display, hence xvfb), openssl/python3 for the local HTTPS test
  # endpoint, clang with its libFuzzer and sanitizer runtimes for the fuzz targets, and the
  # bare-metal ARM compiler (with newlib's and libstdc++'s headers) for the Cortex-M4 build check.
  packages+=(trustedqsl xvfb xauth openssl python3 valgrind clang libclang-rt-14-dev
             gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)
  # Wine runs the Windows programs, their tests and the setup's test; lintian and unzip check
  # the packages (scripts/package_test.sh).
  packages+=(wine wine64 lintian unzip)
  # The browser test of the logbook page: Debian's Chromium, driven by a Node script.
  packages+=(chromium)
  # PyQSO's ADIF reader reads the logbook's ADIF export back in its end-to-end test.
  packages+=(pyqso)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The map packages of the logbook page (checked, fetched once into ~/.cache/kavrel-map-data).
scripts/map_data.sh

# ccache, where a developer has installed it, keeps rebuilds short; the build does not need it.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
if [[ "$mode" == "--with-test-tools" ]]; then
  cmake --build build -j"$(nproc)"
else
  cmake --build build -j"$(nproc)" --target Kavrel_Log_Server kavrel_dxcc_build
fi
