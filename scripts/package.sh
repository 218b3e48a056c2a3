#!/usr/bin/env bash
# Builds what an operator installs into dist/: the Windows setup Kavrel-<version>-win64-setup.exe
# (NSIS), the same files as Kavrel-<version>-win64.zip, and the Debian package
# kavrel_<version>_amd64.deb. The version is CMake's project(VERSION); the DXCC database of the
# Windows files is built here from Debian's cty.csv (hamradio-files).
# Usage: scripts/package.sh [windows|deb]   (default: both)
# Installs the Debian packages it needs (scripts/setup.sh --with-package-tools) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in all|windows|deb) ;; *) echo "usage: scripts/package.sh [windows|deb]" >&2; exit 2 ;; esac

start=$SECONDS
took() { echo "package: $1 took $((SECONDS - start)) s"; start=$SECONDS; }

version=$(sed -n 's/^project(Kavrel VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: no X.Y.Z version in CMakeLists.txt" >&2; exit 1; }
cty=/usr/share/hamradio-files/cty.csv
cty_version=$(grep -o '=VER[0-9]\{8\}' "$cty" | head -1 | cut -c5-)
[[ -n "$cty_version" ]] || { echo "package: no =VERyyyymmdd entry in $cty" >&2; exit 1; }
cty_date="${cty_version:0:4}-${cty_version:4:2}-${cty_version:6:2}"
# Time stamps inside the packages: the last commit's, so that a rebuild gives the same files.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

stage=build-package
dist=dist
rm -rf "$stage"
mkdir -p "$stage" "$dist"

# The tools, and the Linux programs (the Debian package's, and the DXCC builder for the Windows
# database).
scripts/setup.sh --with-package-tools
took "tools and Linux build"

# A text file from packaging/ with its placeholders filled in.
fill() {  # template log_dir tqsl_example
  sed -e "s|@VERSION@|$version|g" -e "s|@CTY_DATE@|$cty_date|g" \
      -e "s|@LOG_DIR@|$2|g" -e "s|@TQSL_EXAMPLE@|$3|g" "$1"
}

if [[ "$what" != deb ]]; then
  scripts/build_windows.sh Kavrel_Log_Server kavrel_dxcc_build
  took "Windows build"
  win="$stage/windows/Kavrel-$version"
  mkdir -p "$win"
  for exe in Kavrel_Log_Server kavrel_dxcc_build; do
    x86_64-w64-mingw32-strip -o "$win/$exe.exe" "build-windows/$exe.exe"
  done
  build/kavrel_dxcc_build "$cty" "$win/dxcc_list.db"
  # Text files with Windows line ends, for Notepad.
  fill packaging/README.txt.in 'C:\\Logs' 'C:\\Program Files (x86)\\TrustedQSL\\tqsl.exe' | sed 's/$/\r/' > "$win/README.txt"
  fill packaging/settings.ini.in 'C:\\Logs' 'C:\\Program Files (x86)\\TrustedQSL\\tqsl.exe' | sed 's/$/\r/' > "$win/settings.ini"
  touch -d "@$SOURCE_DATE_EPOCH" "$win"/*

  setup="$dist/Kavrel-$version-win64-setup.exe"
  makensis -V2 -DVERSION="$version" -DCTY_VERSION="$cty_version" -DSTAGE="$PWD/$win" \
           -DOUTFILE="$PWD/$setup" packaging/windows/kavrel.nsi
  zip_file="$PWD/$dist/Kavrel-$version-win64.zip"
  rm -f "$zip_file"
  (cd "$stage/windows" && zip -q -X -r "$zip_file" "Kavrel-$version")
  ls -l "$setup" "$zip_file"
  took "Windows setup and zip"
fi

if [[ "$what" != windows ]]; then
  root="$stage/deb/root"
  install -d "$root/DEBIAN" "$root/opt/kavrel" "$root/etc/kavrel" "$root/usr/lib/systemd/system" \
             "$root/usr/share/doc/kavrel" "$root/usr/share/lintian/overrides"
  for exe in Kavrel_Log_Server kavrel_dxcc_build; do
    install -m 0755 "build/$exe" "$root/opt/kavrel/$exe"
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/opt/kavrel/$exe"
  done
  # The server reads settings.ini beside itself: the link leads to the conffile.
  ln -s /etc/kavrel/settings.ini "$root/opt/kavrel/settings.ini"
  fill packaging/settings.ini.in /var/lib/kavrel/Logs /usr/bin/tqsl > "$root/etc/kavrel/settings.ini"
  chmod 0644 "$root/etc/kavrel/settings.ini"
  install -m 0644 packaging/debian/kavrel-log-server.service "$root/usr/lib/systemd/system/"
  install -m 0644 packaging/debian/README.Debian "$root/usr/share/doc/kavrel/"
  sed "s|@YEAR@|$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)|" packaging/debian/copyright > "$root/usr/share/doc/kavrel/copyright"
  printf 'kavrel (%s) unstable; urgency=medium\n\n  * Kavrel %s.\n\n -- Kavrel project <kavrel@example.org>  %s\n' \
         "$version" "$version" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" |
    gzip -9n > "$root/usr/share/doc/kavrel/changelog.gz"
  install -m 0644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/kavrel"
  install -m 0755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm "$root/DEBIAN/"
  echo /etc/kavrel/settings.ini > "$root/DEBIAN/conffiles"

  # Depends: the shared libraries the programs link, as dpkg-shlibdeps finds them.
  mkdir -p "$stage/deb/debian"
  printf 'Source: kavrel\n\nPackage: kavrel\nArchitecture: amd64\n' > "$stage/deb/debian/control"
  shlibs=$(cd "$stage/deb" && dpkg-shlibdeps -O root/opt/kavrel/Kavrel_Log_Server root/opt/kavrel/kavrel_dxcc_build |
           sed -n 's/^shlibs:Depends=//p')
  [[ -n "$shlibs" ]] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }
  size=$(du -k -s --exclude=DEBIAN "$root" | cut -f1)
  sed -e "s|@VERSION@|$version|" -e "s|@SHLIBS@|$shlibs|" -e "s|@INSTALLED_SIZE@|$size|" \
      packaging/debian/control.in > "$root/DEBIAN/control"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  deb="$dist/kavrel_${version}_amd64.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  ls -l "$deb"
  took "Debian package"
fi
