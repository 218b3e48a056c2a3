#!/usr/bin/env bash
# Fetches one pinned npm package for a test into a cache folder (once: a package already there
# with the right checksum is kept), checks its SHA-256 and unpacks it; prints the package's folder.
# Usage: scripts/npm_test_package.sh NAME@VERSION SHA256 CACHE_DIR
set -euo pipefail
package=$1 sha256=$2 cache=$3
name=${package%@*} version=${package##*@}
tarball="$cache/$name-$version.tgz"
unpacked="$cache/$name-$version"
mkdir -p "$cache"
if [[ ! -f "$tarball" ]] || ! echo "$sha256  $tarball" | sha256sum -c --status; then
  rm -rf "$tarball" "$unpacked"
  (cd "$cache" && npm pack --silent --cache "$cache/npm-cache" "$package" >/dev/null)
  if ! echo "$sha256  $tarball" | sha256sum -c --status; then
    echo "npm_test_package: $tarball does not have the pinned SHA-256 $sha256" >&2
    rm -f "$tarball"
    exit 1
  fi
  rm -rf "$cache/npm-cache"
fi
if [[ ! -d "$unpacked" ]]; then
  mkdir -p "$unpacked.partial"
  tar -xzf "$tarball" -C "$unpacked.partial" --strip-components=1
  mv "$unpacked.partial" "$unpacked"
fi
echo "$unpacked"
