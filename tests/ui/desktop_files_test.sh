#!/usr/bin/env bash
# The desktop entry, the AppStream metadata and the file managers' entries for folders as the
# build writes them: valid for desktop-file-validate and appstreamcli (offline: the addresses
# the metadata names are not fetched), with the texts of the design in English and the
# translation of every language of po/LINGUAS merged in. The entry starts the program through
# the session bus and lists no folders; the file managers' entries do, each handing the folder
# over through gapplication, under a name short enough for a context menu.
# Usage: desktop_files_test.sh DESKTOP_ENTRY METAINFO LINGUAS NEMO_ACTION DOLPHIN_MENU
#          THUNAR_SENDTO FILE_MANAGER_ACTION
set -euo pipefail
desktop=$1 metainfo=$2 linguas=$3 nemo=$4 dolphin=$5 sendto=$6 actions=$7
id=$(basename "$desktop" .desktop)
fail() { echo "FAIL: $*" >&2; exit 1; }

for entry in "$desktop" "$sendto"; do
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $report"
  [ -z "$report" ] || fail "desktop-file-validate $entry: $report"
done
echo "desktop-file-validate: no finding"
echo "(appstreamcli validates offline, with --no-net: the addresses it names are not fetched)"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

grep -qx 'Name=Quillmere Image convertor' "$desktop" || fail "the entry's Name is not the design's"
grep -q '^  <name>Quillmere Image convertor</name>$' "$metainfo" || fail "the metadata's name is not the design's"
# A launcher that runs the command line hands the folder over through the bus; the program
# itself takes no argument.
grep -qx "Exec=gapplication launch $id %U" "$desktop" || fail "the entry's command: $(grep ^Exec= "$desktop")"
grep -qx "DBusActivatable=true" "$desktop" || fail "the entry is not D-Bus activatable"
! grep -q '^MimeType=' "$desktop" || fail "the entry lists $(grep ^MimeType= "$desktop"): it could become their default"
for entry in "$nemo" "$dolphin" "$sendto" "$actions"; do
  [ "$(grep -c "^Exec=gapplication launch $id %[uU]$" "$entry")" -eq 1 ] ||
    fail "$entry does not hand the folder over through gapplication: $(grep ^Exec= "$entry")"
done
grep -qx 'MimeType=inode/directory;' "$sendto" || fail "Thunar's Send To entry does not offer itself for folders"
grep -qx 'MimeTypes=inode/directory;' "$actions" || fail "the file-manager action does not offer itself for folders"

# A context menu cuts a long name (Nemo showed a name of 47 characters as "Convert pictures
# with Quillmere Image c..."): every name of an entry in a file manager's menu, in every
# language, has at most 32 characters.
for entry in "$nemo" "$dolphin" "$sendto" "$actions"; do
  while IFS= read -r line; do
    name=${line#*=}
    length=$(printf '%s' "$name" | LC_ALL=C.UTF-8 wc -m)
    [ "$length" -le 32 ] || fail "$(basename "$entry"): '$line' has $length characters, more than 32"
  done < <(grep -E '^Name(\[[^]]*\])?=' "$entry")
done

# The metadata's language tags as msgfmt writes them: the catalogue's name up to gettext 0.22
# (pt_BR, zh_CN), its BCP 47 tag from 0.23 on (pt-BR, and Chinese with its script: zh-Hans-CN).
# Either is what AppStream reads; the desktop entry keeps the catalogue's name in both.
tag_of() {
  local tag=${1//_/-}
  case "$tag" in
    zh-CN | zh-SG) tag=zh-Hans-${tag#zh-} ;;
    zh-TW | zh-HK | zh-MO) tag=zh-Hant-${tag#zh-} ;;
  esac
  echo "$tag"
}
languages=0
while read -r language; do
  for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[$language\]=." "$desktop" || fail "the desktop entry has no $key[$language]"
  done
  for entry in "$nemo" "$dolphin" "$sendto" "$actions"; do
    grep -q "^Name\[$language\]=." "$entry" || fail "$(basename "$entry") has no Name[$language]"
  done
  tag=$(tag_of "$language")
  for element in name summary p li caption; do
    grep -q -e "<$element xml:lang=\"$language\">" -e "<$element xml:lang=\"$tag\">" "$metainfo" ||
      fail "the metadata has no $element in $language (or $tag)"
  done
  languages=$((languages + 1))
done <"$linguas"
echo "the entries and the metadata speak $languages languages besides English"
