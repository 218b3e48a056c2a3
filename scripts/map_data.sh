#!/usr/bin/env bash
# Fetches the npm packages the logbook page's maps are built from (tools/map_build/packages.txt)
# into a folder outside the source tree, each registry tarball checked against its pinned
# SHA-256; a tarball present with the right checksum is not fetched again. scripts/setup.sh and
# scripts/build_windows.sh run it; the build (cmake/map_data.cmake) reads the folder.
# Usage: scripts/map_data.sh [folder]   (default: $KAVREL_MAP_DATA or ~/.cache/kavrel-map-data)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
folder=${1:-${KAVREL_MAP_DATA:-$HOME/.cache/kavrel-map-data}}
folder=$(realpath -m "$folder")
mkdir -p "$folder"

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

while read -r name version sha256 _; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  file=$folder/$name-$version.tgz
  if [[ -f "$file" && "$(sha256_of "$file")" == "$sha256" ]]; then
    continue
  fi
  url=https://registry.npmjs.org/$name/-/$name-$version.tgz
  echo "map_data: fetching $url"
  curl -fsSL --retry 3 --max-time 120 -o "$file.part" "$url"
  actual=$(sha256_of "$file.part")
  if [[ "$actual" != "$sha256" ]]; then
    rm -f "$file.part"
    echo "map_data: SHA-256 MISMATCH for $url" >&2
    echo "  expected $sha256" >&2
    echo "  got      $actual" >&2
    exit 1
  fi
  mv "$file.part" "$file"
done <"$source_dir/tools/map_build/packages.txt"
