#!/bin/sh
# Runs each given test executable with the given filter, all with one temporary directory of
# their own (TMPDIR), and fails when anything of theirs is left in it afterwards. Qt's runtime
# directory (runtime-USER, made there when XDG_RUNTIME_DIR is unset) is the toolkit's, not a
# test's. Usage: leaves_no_folder_test.sh EXECUTABLE FILTER [EXECUTABLE FILTER ...]
set -eu
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
while [ $# -ge 2 ]; do
  "$1" --gtest_filter="$2"
  shift 2
done
left=$(cd "$TMPDIR" && find . -mindepth 1 -maxdepth 1 ! -name 'runtime-*' | LC_ALL=C sort)
if [ -n "$left" ]; then
  echo "left behind in the temporary directory:" >&2
  printf '%s\n' "$left" | cat -v >&2
  exit 1
fi
echo "nothing left behind"
