#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder with CPack, checks
# what it holds and what it declares, runs lintian (pedantic: no error, no warning) and
# hardening-check on it, extracts it into a temporary root, validates the desktop entry, the
# AppStream metadata, the changelog and the copyright file there, and starts the extracted
# executable on Qt's offscreen platform: its main window must show, and nothing may be printed
# on stderr. Then builds the application once more from a copy of the source tree, in other
# folders and later, and requires the same package, byte for byte.
# Usage: package_test.sh BUILD_DIR VERSION WINDOW_PROBE   (an empty probe: the build is
# instrumented with sanitizers, and the package is checked in the plain build instead)
set -euo pipefail

build=$1 version=$2 probe=$3
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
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
-rw-r--r-- ./usr/share/doc/$name/changelog.gz
-rw-r--r-- ./usr/share/doc/$name/copyright
-rw-r--r-- ./usr/share/applications/$id.desktop
-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml
-rw-r--r-- ./usr/share/dbus-1/services/$id.service
-rw-r--r-- ./usr/share/kio/servicemenus/$name.desktop
-rw-r--r-- ./usr/share/nemo/actions/$name.nemo_action
-rw-r--r-- ./usr/share/lintian/overrides/$name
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
for recommended in fonts-wine qt6-wayland libglib2.0-bin xdg-utils; do
  [[ ", $(field Recommends)," =~ ,\ $recommended[\ ,] ]] || fail "Recommends does not name $recommended"
done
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
# Started by the session bus with no argument; the file managers' entries reach it through the
# bus, never with an argument of the program's own.
grep -qx "DBusActivatable=true" "$desktop" || fail "the desktop entry is not D-Bus activatable"
grep -qx "MimeType=inode/directory;" "$desktop" || fail "the desktop entry does not list folders"
[ "$(cat "$root/usr/share/dbus-1/services/$id.service")" = "[D-BUS Service]
Name=$id
Exec=/usr/bin/$name" ] || fail "the service file: $(cat "$root/usr/share/dbus-1/services/$id.service")"
for entry in "$root/usr/share/kio/servicemenus/$name.desktop" "$root/usr/share/nemo/actions/$name.nemo_action"; do
  [ "$(grep -c "^Exec=gapplication launch $id %[uU]$" "$entry")" -eq 1 ] ||
    fail "$entry does not start the program through gapplication: $(grep ^Exec= "$entry")"
done
for size in $icon_sizes; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(identify -format '%w %h %A' "$icon")" = "$size $size True" ] ||
    fail "$icon: $(identify -format '%w x %h, alpha %A' "$icon"), expected $size x $size with alpha"
done

zcat "$root/usr/share/man/man1/$name.1.gz" | grep "^\.TH .* \"$name $version\"" >/dev/null ||
  fail "the manual page does not name version $version"

echo "== changelog, copyright, licence"
# One changelog gives the package version and the metadata's release and date.
zcat "$root/usr/share/doc/$name/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not version $version"
release_date=$(date -u -d "$(dpkg-parsechangelog -l "$tmp/changelog" -S Date)" +%Y-%m-%d)
grep -q "<release version=\"$version\" date=\"$release_date\"/>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata's newest release is not $version of $release_date"
grep -q '<project_license>MIT</project_license>' "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not name the MIT licence"
copyright=$root/usr/share/doc/$name/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the Expat (MIT) licence"
zcat "$root/usr/share/man/man1/$name.1.gz" | grep -q 'MIT licence' ||
  fail "the manual page does not name the licence"

echo "== lintian --pedantic"
# lintian says that it runs as root on stderr; its findings are on stdout.
findings=$(lintian --fail-on none --pedantic --display-info --display-experimental "$deb" 2>/dev/null) ||
  { echo "$findings" >&2; fail "lintian could not check the package"; }
echo "${findings:-(no tags)}"
! echo "$findings" | grep -E '^(E|W): ' >/dev/null || fail "lintian reports errors or warnings"

echo "== hardening-check"
executable=$root/usr/bin/$name
# Control-flow protection is marked in an executable only when every object linked into it
# carries the marker, the C library's start files included; Debian 12's do not (its C library
# is built without it), so there the check is left to systems whose start files have it.
skip=()
start_files=$("$(cache CMAKE_CXX_COMPILER)" -print-file-name=crti.o)
if ! readelf -n "$start_files" | grep -q 'x86 feature: IBT, SHSTK'; then
  echo "(control flow integrity not required: $start_files is built without it)"
  skip+=(--nocfprotection)
fi
report=$(hardening-check "${skip[@]}" "$executable") || { echo "$report" >&2; fail "hardening-check"; }
echo "$report"
readelf -d "$executable" | grep -E 'RPATH|RUNPATH' >&2 && fail "the executable has a search path"
readelf -S -W "$executable" | grep -F ' .comment ' >&2 && fail "the executable has a .comment section"

echo "== extracted executable, offscreen"
mkdir -m 700 "$tmp/runtime"
status=0
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-package-test \
  XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen LD_PRELOAD=$probe \
  timeout 120 "$root/usr/bin/$name" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
cat "$tmp/stdout"
[ "$status" -eq 0 ] || { cat "$tmp/stderr" >&2; fail "the executable ended with status $status"; }
[ ! -s "$tmp/stderr" ] || { cat "$tmp/stderr" >&2; fail "the executable printed on stderr"; }
[ "$(cat "$tmp/stdout")" = 'shown: TDirForm "Quillmere Image convertor" 479x201, icon 32x32 16x16 24x24 48x48 64x64 128x128 256x256' ] ||
  fail "the main window alone should have shown, with the 32x32 window icon and the theme's sizes"
echo "== installed: the default program for folders stays"
bash "$(dirname "$0")/folder_default_test.sh" "$deb" || fail "the folder default test"

echo "== a second build, in other folders, later"
# The source tree as git has it (tracked and untracked files, nothing ignored), or without
# build folders where it is no git checkout.
source_dir=$(cache QuillmereConvertor_SOURCE_DIR)
copy=$tmp/second/source
mkdir -p "$copy"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    tar -C "$source_dir" --null --no-recursion -T - -cf - | tar -C "$copy" -xf -
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./bench/corpus -cf - . |
    tar -C "$copy" -xf -
fi
second_build=$tmp/second/elsewhere/build
if ! log=$(cmake -S "$copy" -B "$second_build" -G "$(cache CMAKE_GENERATOR)" \
    -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
    -DCMAKE_C_COMPILER="$(cache CMAKE_C_COMPILER)" -DQUILLMERE_WERROR="$(cache QUILLMERE_WERROR)" \
    -DQUILLMERE_HARDEN="$(cache QUILLMERE_HARDEN)" \
    -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF 2>&1 &&
    cmake --build "$second_build" 2>&1 &&
    cpack --config "$second_build/CPackConfig.cmake" -G DEB -B "$tmp/second/out" 2>&1); then
  echo "$log" >&2
  fail "the second build did not build the package"
fi
second_deb=$tmp/second/out/${deb##*/}
if ! cmp "$deb" "$second_deb"; then
  dpkg-deb -R "$deb" "$tmp/unpacked-first"
  dpkg-deb -R "$second_deb" "$tmp/unpacked-second"
  diff -r "$tmp/unpacked-first" "$tmp/unpacked-second" >&2 || true
  fail "two builds of one source tree gave different packages"
fi
echo "same bytes: $deb and $second_deb"
echo "package test passed: $deb"
