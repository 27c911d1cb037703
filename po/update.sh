#!/usr/bin/env bash
# Extracts the translatable texts of the desktop entry and the AppStream metadata into
# po/quillmere-convertor.pot and merges them into every catalogue of po/LINGUAS (a new
# language: add its code to LINGUAS, run this, translate po/CODE.po). The build merges the
# catalogues back into the two files (cmake/Translations.cmake); nothing else is translated:
# the windows keep their texts in every language.
set -euo pipefail
cd "$(dirname "$0")"
resources=../ui/resources
# The source files' line numbers would make every change of a template a change of each
# catalogue; the texts alone say what they are.
header=(--from-code=UTF-8 --no-location --package-name=quillmere-convertor
  --msgid-bugs-address=developers@quillmere.org --copyright-holder='Quillmere developers')
xgettext "${header[@]}" -o quillmere-convertor.pot \
  "$resources/org.quillmere.Convertor.desktop.in" "$resources/org.quillmere.Convertor.metainfo.xml.in"
# The file managers' entries for folders are desktop files under names of their own.
xgettext "${header[@]}" --join-existing --language=Desktop -o quillmere-convertor.pot \
  "$resources/quillmere-convertor.nemo_action.in" "$resources/quillmere-convertor.servicemenu.desktop.in" \
  "$resources/quillmere-convertor.sendto.desktop.in" "$resources/quillmere-convertor.actions.desktop.in"
# The creation date would change at every run.
sed -i '/^"POT-Creation-Date: /d' quillmere-convertor.pot
while read -r language; do
  if [ -f "$language.po" ]; then
    msgmerge --quiet --update --backup=none --no-location "$language.po" quillmere-convertor.pot
  else
    msginit --no-translator --no-wrap --locale="$language.UTF-8" -i quillmere-convertor.pot -o "$language.po"
  fi
done <LINGUAS
