#!/usr/bin/env bash
# Installs the Debian package for real (dpkg, as root) on a desktop that declares its file
# manager the default program for folders, as GNOME, Cinnamon, MATE, Xfce and Plasma do, and
# checks that the program does not become the default one: `xdg-mime query default
# inode/directory` and GIO's default answer as before, and the program is not among GIO's
# programs for folders at all (the file managers' own entries offer it). The package is removed
# again at the end. Skipped where it cannot be installed and removed cleanly: not
# root, or the package already installed. Suites that run side by side on one machine take
# their turns here (a lock of this test's own), and dpkg's lock, held by another program, is
# waited for (apt's DPkg::Lock::Timeout), not taken as a failure.
# Usage: folder_default_test.sh DEB
set -euo pipefail

deb=$1
name=quillmere-convertor
id=org.quillmere.Convertor
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
  exit 0
fi
exec 9>/run/lock/quillmere-folder-default-test.lock
flock 9
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600)
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: $name is installed on this machine already"
  exit 0
fi
for tool in xdg-mime gio update-desktop-database; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

tmp=$(mktemp -d)
installed=
cleanup() {
  [ -z "$installed" ] || "${apt[@]}" purge "$name" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The desktop: a file manager of its own, declared the default for folders in the desktop's
# own list, and a user who has chosen nothing.
desktop=$tmp/desktop/applications
mkdir -p "$desktop" "$tmp/home/config" "$tmp/home/data" "$tmp/etc"
printf '[Desktop Entry]\nType=Application\nName=Files\nExec=true %%U\nMimeType=inode/directory;\n' \
  >"$desktop/stand-in-files.desktop"
printf '[Default Applications]\ninode/directory=stand-in-files.desktop\n' >"$desktop/stand-in-mimeapps.list"
update-desktop-database "$desktop"
export XDG_CURRENT_DESKTOP=Stand-In XDG_DATA_DIRS=$tmp/desktop:/usr/local/share:/usr/share \
  XDG_DATA_HOME=$tmp/home/data XDG_CONFIG_HOME=$tmp/home/config XDG_CONFIG_DIRS=$tmp/etc \
  HOME=$tmp/home
defaults() {
  echo "xdg-mime: $(xdg-mime query default inode/directory)"
  echo "gio: $(gio mime inode/directory | sed -n 's/^Default application for .*: //p')"
}
before=$(defaults)
echo "before: $before"
[[ "$before" == *stand-in-files.desktop* ]] || fail "the stand-in desktop's default is not in force"

"${apt[@]}" install --no-install-recommends "$(realpath "$deb")" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log" >&2; fail "apt-get install $deb"; }
installed=yes
after=$(defaults)
echo "after: $after"
[ "$after" = "$before" ] || fail "installing the package changed the default for folders"
# Read whole first: grep -q ends at its first match, and gio, still writing, would end on
# SIGPIPE, which pipefail counts as a failure.
programs=$(gio mime inode/directory)
! grep -qx "	*$id.desktop" <<<"$programs" ||
  fail "the program is among the programs for folders: $programs"
"${apt[@]}" purge "$name" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "apt-get purge $name"; }
installed=
[ "$(defaults)" = "$before" ] || fail "removing the package changed the default for folders"
echo "folder default test passed"
