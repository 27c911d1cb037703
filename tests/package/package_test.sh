#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder with CPack, checks
# what it holds and what it declares, extracts it into a temporary root, validates the
# desktop entry and the AppStream metadata there, and starts the extracted executable on
# Qt's offscreen platform: its main window must show, and nothing may be printed on stderr.
# Usage: package_test.sh BUILD_DIR VERSION WINDOW_PROBE   (an empty probe: the build is
# instrumented with sanitizers, and the package is checked in the plain build instead)
set -euo pipefail

build=$1 version=$2 probe=$3
if [ -z "$probe" ]; then
  echo "skipped: the sanitizer build is not packaged; the plain build's test checks the package"
  exit 77
fi

name=quillmere-convertor
id=org.quillmere.Convertor
arch=$(dpkg --print-architecture)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the package must hold, with the mode of each file; dpkg-deb lists every parent folder.
expected_files="-rwxr-xr-x ./usr/bin/$name
-rw-r--r-- ./usr/share/man/man1/$name.1.gz
-rw-r--r-- ./usr/share/applications/$id.desktop
-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$id.svg"
icon_sizes="16 24 32 48 64 128 256"
for size in $icon_sizes; do
  expected_files+=$'\n'"-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
expected=$(
  echo "$expected_files"
  echo "$expected_files" | while read -r _ path; do
    dir=${path%/*}
    while [ "$dir" != . ]; do echo "drwxr-xr-x $dir/"; dir=${dir%/*}; done
  done
)

# The package, built by CPack from the build folder's configuration.
if ! log=$(cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" 2>&1); then
  echo "$log" >&2
  fail "cpack did not build the package"
fi
deb=$tmp/out/${name}_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; cpack wrote: $(ls "$tmp/out")"

echo "== dpkg-deb -c"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
owners=$(echo "$listing" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "entries not owned by root/root: $owners"
actual=$(echo "$listing" | awk '{ print $1, $6 }' | sort -u)
if [ "$actual" != "$(echo "$expected" | sort -u)" ]; then
  diff <(echo "$expected" | sort -u) <(echo "$actual") >&2 || true
  fail "the package holds other files than expected (< expected, > found)"
fi

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
for dependency in libqt6widgets6 libjpeg62-turbo libpng16-16; do
  [[ ", $(field Depends)," =~ ,\ $dependency[\ ,] ]] || fail "Depends does not name $dependency"
done
[[ ", $(field Recommends)," =~ ,\ fonts-wine[\ ,] ]] || fail "Recommends does not name fonts-wine"
description=$(field Description)
[ "$(echo "$description" | head -n 1)" != "" ] || fail "no short description"
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "no long description"

echo "== extracted, validated"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/$id.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli validate"
# The whole tree as a software centre reads it: the launchable names the desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
file -b "$root/usr/bin/$name" | grep ', stripped' >/dev/null || fail "the executable is not stripped"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not name the release $version"
grep -qx "Exec=$name" "$desktop" || fail "the desktop entry does not start $name"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
for size in $icon_sizes; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(identify -format '%w %h %A' "$icon")" = "$size $size True" ] ||
    fail "$icon: $(identify -format '%w x %h, alpha %A' "$icon"), expected $size x $size with alpha"
done

zcat "$root/usr/share/man/man1/$name.1.gz" | grep "^\.TH .* \"$name $version\"" >/dev/null ||
  fail "the manual page does not name version $version"

echo "== extracted executable, offscreen"
mkdir -m 700 "$tmp/runtime"
status=0
XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen LD_PRELOAD=$probe \
  timeout 120 "$root/usr/bin/$name" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
cat "$tmp/stdout"
[ "$status" -eq 0 ] || { cat "$tmp/stderr" >&2; fail "the executable ended with status $status"; }
[ ! -s "$tmp/stderr" ] || { cat "$tmp/stderr" >&2; fail "the executable printed on stderr"; }
[ "$(cat "$tmp/stdout")" = 'shown: TDirForm "Quillmere Image convertor" 479x201, icon 32x32' ] ||
  fail "the main window alone should have shown, with the 32x32 window icon"
echo "package test passed: $deb"
