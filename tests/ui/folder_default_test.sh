#!/usr/bin/env bash
# The program never becomes the default program for folders, whatever the file manager's
# desktop entry is called. GLib (`gio mime`, and the file managers built on it) and xdg-mime
# take the first entry that lists inode/directory where no mimeapps.list chooses one, and
# entries are taken in the order of their names: so the program's own entry lists no folders,
# and it is tested beside the real entries of Debian 12's file managers
# (tests/data/desktop-entries), each under its own name and under one that sorts after the
# program's, with the cache update-desktop-database writes (as the package's installation
# does) and without it (which xdg-mime reads too), and with no mimeapps.list anywhere. The file managers' programs are stand-ins on the path: GLib passes
# over an entry whose program it cannot find.
# Usage: folder_default_test.sh DESKTOP_ENTRY FIXTURES
set -euo pipefail
entry=$1 fixtures=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in gio xdg-mime update-desktop-database gapplication; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
id=$(basename "$entry")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-folders.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
stubs=$tmp/bin
mkdir -p "$stubs"
for program in thunar pcmanfm nemo nautilus caja dolphin; do
  printf '#!/bin/sh\nexit 0\n' >"$stubs/$program"
  chmod +x "$stubs/$program"
done

# A session with nothing of the machine's: its only applications are those given.
in_session() {
  env -i PATH="$stubs:/usr/bin:/bin" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" \
    XDG_CONFIG_HOME="$tmp/home/config" XDG_CONFIG_DIRS="$tmp/etc" XDG_DATA_DIRS="$tmp/share" "$@"
}
# Installs the program's entry and the file managers' entries given as NAME=FIXTURE.
install_entries() {
  local cache=$1 applications=$tmp/share/applications
  shift
  rm -rf "$tmp/share" "$tmp/home" "$tmp/etc"
  mkdir -p "$applications" "$tmp/home" "$tmp/etc"
  cp "$entry" "$applications/$id"
  for named in "$@"; do
    # Caja's entry names its program by its full path.
    sed "s|/usr/bin/caja|$stubs/caja|g" "$fixtures/${named#*=}" >"$applications/${named%%=*}"
  done
  [ "$cache" = without ] || update-desktop-database "$applications"
}
gio_default() {
  in_session gio mime inode/directory | sed -n 's/^Default application for .*: //p'
}

checked=0
for fixture in thunar.desktop pcmanfm.desktop nemo.desktop org.gnome.Nautilus.desktop \
    caja-folder-handler.desktop org.kde.dolphin.desktop; do
  for name in "$fixture" "zz-$fixture"; do
    for cache in with without; do
      what="$name, $cache the cache"
      install_entries "$cache" "$name=$fixture"
      # Without the cache GIO finds no program for folders in a system folder at all.
      expected=$name
      [ "$cache" = with ] || expected=
      [ "$(gio_default)" = "$expected" ] ||
        fail "$what: GIO's default for folders is '$(gio_default)', not '$expected'"
      [ "$(in_session xdg-mime query default inode/directory)" = "$name" ] ||
        fail "$what: xdg-mime's default is '$(in_session xdg-mime query default inode/directory)'"
      ! in_session gio mime inode/directory | grep -qF "$id" ||
        fail "$what: the program is among the programs for folders: $(in_session gio mime inode/directory)"
      checked=$((checked + 1))
    done
  done
done
# All six at once: the default is one of theirs.
install_entries with "thunar.desktop=thunar.desktop" "pcmanfm.desktop=pcmanfm.desktop" \
  "nemo.desktop=nemo.desktop" "org.gnome.Nautilus.desktop=org.gnome.Nautilus.desktop" \
  "caja-folder-handler.desktop=caja-folder-handler.desktop" "org.kde.dolphin.desktop=org.kde.dolphin.desktop"
[ -n "$(gio_default)" ] && [ "$(gio_default)" != "$id" ] || fail "with all six, GIO's default is '$(gio_default)'"
# The program's entry is one GIO can launch (its launcher, gapplication, is found): it is in
# the menu, just not among the programs for folders.
in_session gapplication list-apps | grep -qx "${id%.desktop}" ||
  fail "GIO does not take the program's entry for an application: $(in_session gapplication list-apps)"
echo "the default for folders stayed the file manager's in $checked cases and with all six"
