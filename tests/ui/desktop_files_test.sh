#!/usr/bin/env bash
# The desktop entry and the AppStream metadata as the build writes them: valid for
# desktop-file-validate and appstreamcli (offline: the addresses the metadata names are not
# fetched), with the texts of the design in English and the translation of every language of
# po/LINGUAS merged in.
# Usage: desktop_files_test.sh DESKTOP_ENTRY METAINFO LINGUAS
set -euo pipefail
desktop=$1 metainfo=$2 linguas=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
echo "desktop-file-validate: no finding"
echo "(appstreamcli validates offline, with --no-net: the addresses it names are not fetched)"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

grep -qx 'Name=Quillmere Image convertor' "$desktop" || fail "the entry's Name is not the design's"
grep -q '^  <name>Quillmere Image convertor</name>$' "$metainfo" || fail "the metadata's name is not the design's"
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
  tag=$(tag_of "$language")
  for element in name summary p li caption; do
    grep -q -e "<$element xml:lang=\"$language\">" -e "<$element xml:lang=\"$tag\">" "$metainfo" ||
      fail "the metadata has no $element in $language (or $tag)"
  done
  languages=$((languages + 1))
done <"$linguas"
echo "the entry and the metadata speak $languages languages besides English"
