#!/usr/bin/env bash
# Builds the Debian package through debian/ as scripts/package.sh builds it, source package
# included, from a copy of the source tree into a temporary folder (the build-time tests left
# out: the suite that runs this test runs them). Checks what the binary package holds against
# what `cmake --install` installs, what it declares, its debug-symbol package, lintian
# (pedantic, on the source package, the .changes and both binaries: no tag at all) and
# hardening-check; extracts it into a temporary root, validates the desktop entry and the
# AppStream metadata there (offline), the changelog and the copyright
# file, and starts the extracted executable on Qt's offscreen platform: its main window must
# show, and nothing may be printed on stderr. Then builds the package once more from the
# tree in other folders, later, and requires the same packages, byte for byte.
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
source_dir=$(cache QuillmereConvertor_SOURCE_DIR)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

missing=$(cd "$source_dir" && dpkg-checkbuilddeps -P nocheck debian/control 2>&1) ||
  fail "the build dependencies are not installed (scripts/setup.sh installs them): $missing"
# One job a processor unless the caller says otherwise; no tests inside the package build.
jobs=$(echo " ${DEB_BUILD_OPTIONS:-} " | sed -n 's/.* parallel=\([0-9]*\) .*/\1/p')
package() {
  DEB_BUILD_OPTIONS="nocheck parallel=${jobs:-$(nproc)}" bash "$source_dir/scripts/package.sh" "$@"
}

echo "== dpkg-buildpackage (scripts/package.sh --source)"
if ! log=$(package --into "$tmp/out" --source 2>&1); then
  echo "$log" >&2
  fail "the package did not build"
fi
deb=$tmp/out/${name}_${version}_${arch}.deb
dbgsym=$(ls "$tmp/out/${name}-dbgsym_${version}_${arch}".*deb 2>/dev/null || true)
changes=$tmp/out/${name}_${version}_${arch}.changes
for file in "$deb" "$changes" "$tmp/out/${name}_${version}.dsc" "$tmp/out/${name}_${version}.tar.xz"; do
  [ -f "$file" ] || fail "no $file; the build wrote: $(ls "$tmp/out")"
done
[ -n "$dbgsym" ] || fail "no debug-symbol package; the build wrote: $(ls "$tmp/out")"
ls "$tmp/out"

echo "== dpkg-deb -c"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
owners=$(echo "$listing" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "entries not owned by root/root: $owners"
# The package holds what `cmake --install` installs under /usr, whatever that is, and
# Debian's changelog, copyright file and lintian overrides (debian/); every folder and file is
# readable by all, and only the programs in /usr/bin may be run.
DESTDIR=$tmp/installed cmake --install "$build" --prefix /usr >/dev/null
expected=$( (cd "$tmp/installed" && find . ! -type d)
  echo "./usr/share/doc/$name/changelog.gz"
  echo "./usr/share/doc/$name/copyright"
  echo "./usr/share/lintian/overrides/$name") 
actual=$(echo "$listing" | awk '$1 !~ /^d/ { print $6 }')
if [ "$(echo "$expected" | sort)" != "$(echo "$actual" | sort)" ]; then
  diff <(echo "$expected" | sort) <(echo "$actual" | sort) >&2 || true
  fail "the package holds other files than cmake --install installs (< installed, > packaged)"
fi
for path in "usr/bin/$name" "usr/share/man/man1/$name.1.gz" "usr/share/applications/$id.desktop" \
    "usr/share/metainfo/$id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$id.svg"; do
  echo "$actual" | grep -qxF "./$path" || fail "the package does not hold /$path"
done
echo "$listing" | awk '{ print $1, $6 }' | while read -r mode path; do
  case "$mode $path" in
    "drwxr-xr-x "*/ | "-rwxr-xr-x ./usr/bin/"* | "-rw-r--r-- "*) ;;
    *) fail "$path has the mode $mode" ;;
  esac
done

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# libpng's package is libpng16-16t64 from Debian 13 on (its 64-bit time_t transition).
for dependency in libqt6widgets6 libjpeg62-turbo 'libpng16-16(t64)?' qt6-qpa-plugins libglib2.0-bin; do
  [[ ", $(field Depends)," =~ ,\ $dependency[\ ,] ]] || fail "Depends does not name $dependency"
done
for recommended in fonts-wine qt6-wayland qt6-translations-l10n xdg-utils; do
  [[ ", $(field Recommends)," =~ ,\ $recommended[\ ,] ]] || fail "Recommends does not name $recommended"
done
description=$(field Description)
[ "$(echo "$description" | head -n 1)" != "" ] || fail "no short description"
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "no long description"

echo "== the debug-symbol package"
dpkg-deb -I "$dbgsym"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
executable=$root/usr/bin/$name
build_id=$(readelf -n "$executable" | sed -n 's/^ *Build ID: *//p')
[ -n "$build_id" ] || fail "the executable has no build id"
symbols=$(dpkg-deb -c "$dbgsym")
echo "$symbols" | grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug$" ||
  fail "$dbgsym holds no symbols for build id $build_id"
[ "$(dpkg-deb -f "$dbgsym" Depends)" = "$name (= $version)" ] ||
  fail "the debug-symbol package depends on $(dpkg-deb -f "$dbgsym" Depends)"

echo "== extracted, validated"
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
# Offline: the homepage and the screenshot's address are not fetched, since a build machine
# need not reach them; everything else of the metadata is checked.
echo "(appstreamcli validates offline, with --no-net: the addresses it names are not fetched)"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The whole tree as a software centre reads it: the launchable names the desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
file -b "$executable" | grep ', stripped' >/dev/null || fail "the executable is not stripped"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata does not name the release $version"
grep -qx "Exec=gapplication launch $id %U" "$desktop" ||
  fail "the desktop entry does not start the program through the bus: $(grep ^Exec= "$desktop")"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
# Started by the session bus with no argument; the file managers' entries reach it through the
# bus, never with an argument of the program's own.
grep -qx "DBusActivatable=true" "$desktop" || fail "the desktop entry is not D-Bus activatable"
! grep -q "^MimeType=" "$desktop" || fail "the desktop entry lists $(grep ^MimeType= "$desktop")"
[ "$(cat "$root/usr/share/dbus-1/services/$id.service")" = "[D-BUS Service]
Name=$id
Exec=/usr/bin/$name" ] || fail "the service file: $(cat "$root/usr/share/dbus-1/services/$id.service")"
for entry in "$root/usr/share/kio/servicemenus/$name.desktop" "$root/usr/share/nemo/actions/$name.nemo_action" \
    "$root/usr/share/Thunar/sendto/$name.desktop" "$root/usr/share/file-manager/actions/$name.desktop"; do
  [ "$(grep -c "^Exec=gapplication launch $id %[uU]$" "$entry")" -eq 1 ] ||
    fail "$entry does not start the program through gapplication: $(grep ^Exec= "$entry")"
done
# ImageMagick 6 (Debian 12) says "True" of a picture with an alpha channel, 7 (Debian 13) "Blend".
for size in 16 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ "$(identify -format '%w %h %A' "$icon")" =~ ^"$size $size "(True|Blend)$ ]] ||
    fail "$icon: $(identify -format '%w x %h, alpha %A' "$icon"), expected $size x $size with alpha"
done
zcat "$root/usr/share/man/man1/$name.1.gz" | grep "^\.TH .* \"$name $version\"" >/dev/null ||
  fail "the manual page does not name version $version"

echo "== changelog, copyright, licence"
# One changelog gives the package version and the metadata's release and date.
zcat "$root/usr/share/doc/$name/changelog.gz" >"$tmp/changelog"
cmp "$tmp/changelog" "$source_dir/debian/changelog" || fail "the packaged changelog is not debian/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not version $version"
release_date=$(date -u -d "$(dpkg-parsechangelog -l "$tmp/changelog" -S Date)" +%Y-%m-%d)
grep -q "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo" ||
  fail "the metadata's newest release is not $version of $release_date"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metadata does not name the MIT licence"
copyright=$root/usr/share/doc/$name/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the Expat (MIT) licence"
zcat "$root/usr/share/man/man1/$name.1.gz" | grep -q 'MIT licence' ||
  fail "the manual page does not name the licence"

echo "== lintian --pedantic: the source package, the .changes, both binaries"
# lintian says that it runs as root on stderr; its findings are on stdout. It leaves files of
# its own (mldbm-elf-*) in the temporary folder: they go with the test's.
findings=$(TMPDIR=$tmp lintian --fail-on none --pedantic --display-info --display-experimental "$changes" 2>/dev/null) ||
  { echo "$findings" >&2; fail "lintian could not check the package"; }
echo "${findings:-(no tags)}"
# The package follows the Debian Policy of the current release (debian/control's
# Standards-Version); the lintian of an older release (Debian 12's knows 4.6.2) says it is newer
# than it knows, and that is no finding.
findings=$(echo "$findings" | grep -v -E '^[A-Z]: [^ ]+ source: newer-standards-version ' || true)
[ -z "$findings" ] || fail "lintian reports tags"

echo "== hardening-check"
# Control-flow protection is marked in an executable only when every object linked into it
# carries the marker, the C library's start files included; Debian 12's do not (its C library
# is built without it), so there the check is left to systems whose start files have it.
skip=()
start_files=$("$(cache CMAKE_CXX_COMPILER)" -print-file-name=crti.o)
if ! readelf -n "$start_files" | grep -q 'x86 feature: IBT, SHSTK'; then
  echo "(control flow integrity not required: $start_files is built without it)"
  skip+=(--nocfprotection)
fi
# Branch protection (PAC and BTI) exists on arm64 alone; the hardening-check of Debian 13 asks
# for it on every architecture.
help=$(hardening-check --help 2>&1 || true)
if [ "$arch" != arm64 ] && grep -q -e '--nobranchprotection' <<<"$help"; then
  echo "(branch protection not required: an arm64 feature, and this is $arch)"
  skip+=(--nobranchprotection)
fi
report=$(hardening-check "${skip[@]}" "$executable") || { echo "$report" >&2; fail "hardening-check"; }
echo "$report"
readelf -d "$executable" | grep -E 'RPATH|RUNPATH' >&2 && fail "the executable has a search path"
readelf -S -W "$executable" | grep -F ' .comment ' >&2 && fail "the executable has a .comment section"

echo "== extracted executable, offscreen"
mkdir -m 700 "$tmp/runtime"
status=0
# In a UTF-8 locale, as a desktop session has one: in the C locale Qt says on stderr that it
# switches to C.UTF-8 (a fresh system without a locale, a build chroot).
LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-package-test \
  XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen LD_PRELOAD=$probe \
  timeout 120 "$executable" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
cat "$tmp/stdout"
[ "$status" -eq 0 ] || { cat "$tmp/stderr" >&2; fail "the executable ended with status $status"; }
[ ! -s "$tmp/stderr" ] || { cat "$tmp/stderr" >&2; fail "the executable printed on stderr"; }
[ "$(cat "$tmp/stdout")" = 'shown: TDirForm "Quillmere Image convertor" 479x201, icon 32x32 16x16 24x24 48x48 64x64 128x128 256x256' ] ||
  fail "the main window alone should have shown, with the 32x32 window icon and the theme's sizes"
echo "== installed: the default program for folders stays"
bash "$(dirname "$0")/folder_default_test.sh" "$deb" || fail "the folder default test"

echo "== a second build, in other folders, later"
if ! log=$(package --into "$tmp/second/elsewhere" 2>&1); then
  echo "$log" >&2
  fail "the second build did not build the package"
fi
for first in "$deb" "$dbgsym"; do
  second=$tmp/second/elsewhere/${first##*/}
  if ! cmp "$first" "$second"; then
    # What differs, down to the sections of the executable and the lines of its debug
    # information (diffoscope, from the test set-up), or at least which files (diff).
    if command -v diffoscope >/dev/null; then
      diffoscope --no-progress --text - "$first" "$second" 2>&1 | head -c 1000000 >&2 || true
    else
      dpkg-deb -R "$first" "$tmp/unpacked-first"
      dpkg-deb -R "$second" "$tmp/unpacked-second"
      diff -r "$tmp/unpacked-first" "$tmp/unpacked-second" >&2 || true
    fi
    fail "two builds of one source tree gave different packages"
  fi
  echo "same bytes: $first and $second"
done
echo "package test passed: $deb"
