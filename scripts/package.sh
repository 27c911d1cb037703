#!/usr/bin/env bash
# Builds the Debian package through debian/, as Debian builds it (dpkg-buildpackage, with the
# build-time tests of debian/rules), from a copy of the source tree, and leaves in build/:
#   quillmere-convertor_<version>_<architecture>.deb         the program
#   quillmere-convertor-dbgsym_<version>_<architecture>.deb  its debugging symbols
#   quillmere-convertor_<version>_<architecture>.buildinfo and .changes
# Install it with
#   sudo apt-get install ./build/quillmere-convertor_<version>_<architecture>.deb
# It installs what is missing of the package's Build-Depends (debian/control) and nothing else.
# Usage: scripts/package.sh [--into DIR] [--source]
#   --into DIR  leave the files in DIR instead of build/
#   --source    also build the source package (.dsc, .tar.xz), and a .changes naming both
# DEB_BUILD_OPTIONS works as for any Debian package: nocheck leaves the tests out,
# parallel=N sets the jobs (default: one a processor).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

into=build
kind=-b
while [ $# -gt 0 ]; do
  case "$1" in
    --into) into=$2; shift ;;
    --source) kind= ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac
profiles=()
case " $DEB_BUILD_OPTIONS " in *" nocheck "*) profiles=(-P nocheck) ;; esac

# The Build-Depends, through apt, which reads them from debian/control (and adds
# build-essential); only when something is missing.
if ! command -v dpkg-checkbuilddeps >/dev/null ||
  ! dpkg-checkbuilddeps "${profiles[@]}" debian/control 2>/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "package: installing the build dependencies of debian/control"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends \
    "${profiles[@]}" ./
fi

# dpkg-buildpackage writes beside the tree it builds, and a native source package is the
# whole tree: the copy holds the files git knows (tracked and untracked, nothing ignored), or
# the tree without build folders where it is no git checkout.
version=$(dpkg-parsechangelog -S Version)
mkdir -p "$into"
into=$(cd "$into" && pwd)
work=$into/package-build
rm -rf "$work"
mkdir -p "$work/quillmere-convertor-$version"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi  # not deleted
    done | tar --null --no-recursion -T - -cf - | tar -C "$work/quillmere-convertor-$version" -xf -
else
  tar --exclude='./build*' --exclude=./.git --exclude=./bench/corpus --exclude='./obj-*' -cf - . |
    tar -C "$work/quillmere-convertor-$version" -xf -
fi
(cd "$work/quillmere-convertor-$version" && dpkg-buildpackage -us -uc $kind)
rm -f "$into"/quillmere-convertor{,-dbgsym}_*.{deb,ddeb,buildinfo,changes,dsc} "$into"/quillmere-convertor_*.tar.*
mv "$work"/quillmere-convertor*_"$version"* "$into"/
rm -rf "$work"
ls "$into"/quillmere-convertor*_"$version"*
