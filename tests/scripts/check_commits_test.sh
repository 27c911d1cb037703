#!/usr/bin/env bash
# The commit-message check (scripts/check-commits.sh) on a repository of its own: a table of
# good and bad messages, a range with a merge and a removal in it, and the installed hook
# refusing a bad message in a real `git commit`.
# usage: check_commits_test.sh CHECK_COMMITS_SH
set -euo pipefail
check=$(realpath "$1")
command -v git >/dev/null || { echo "SKIPPED: git is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/check-commits-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing of the user's or the system's configuration (a hooks path, a template) comes in.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.org
export GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.org
cd "$work"
git init -q -b main
mkdir -p engine/job scripts docs
# A dot file, as the real tree has: an empty area must not pass as the name before its dot.
touch engine/job/JobPlan.h engine/job/JobPlan.cpp scripts/setup.sh docs/DEVELOPING.md README.md \
  .clang-format
cp "$check" scripts/check-commits.sh
git add . && git commit -q --no-verify -m "tree: the files the subjects below name"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expected result, message (\n for a line break)
cases=(
  "good|engine/job: a folder"
  "good|engine/job/JobPlan: a unit, its files without their extension"
  "good|scripts/setup.sh: a file"
  "good|README, docs/DEVELOPING.md: two areas"
  "good|tree: the whole tree at once"
  "good|docs: a subject\n\nand a body after a blank line"
  "good|engine/job: $(printf 'y%.0s' {1..60})"  # 72 characters
  "bad|engine/job: $(printf 'y%.0s' {1..61})"   # 73 characters
  "bad|Job tests: words, not a path"
  "bad|Docs: a folder's name in other letters"
  "bad|engine/jobs: no such folder"
  "bad|engine/job/Job: a file name's beginning, not a unit"
  "bad|engine/jo: a folder name's beginning"
  "bad|engine/job, : an empty area"
  "bad|no area at all"
  "bad|engine/job:no space after the colon"
  "bad|engine/job: "
  "bad|engine/job: a body\nright under the subject"
  "bad|scripts/setup.sh, Window: one area of two is no path"
)
for row in "${cases[@]}"; do
  expected=${row%%|*}
  printf '%b\n' "${row#*|}" >message
  if bash scripts/check-commits.sh --message message >output; then got=good; else got=bad; fi
  [ "$got" = "$expected" ] || fail "expected $expected, got $got: ${row#*|}: $(cat output)"
done

# From a folder below the top, the areas are still paths of the whole tree.
printf 'engine/job/JobPlan: from below\n' >message
(cd engine/job && bash ../../scripts/check-commits.sh --message ../../message) >output ||
  fail "a check from a subfolder: $(cat output)"

# What git leaves out of a message is not checked: comments, and under `git commit -v` the diff.
printf 'engine/job: a subject\n# Please enter the commit message\n# ------------------------ >8 ------------------------\nJob tests: a diff line\n' >message
bash scripts/check-commits.sh --message message >output || fail "comments or the diff were checked: $(cat output)"

# A range: each commit checked against its own tree and its parent's (a removed file is an
# area still), a merge passed over, and a bad subject named by its commit.
git rm -q README.md
git commit -q --no-verify -m "README: removed"
git switch -q -c side
touch docs/GUIDE.md && git add docs/GUIDE.md
git commit -q --no-verify -m "Docs: a guide"
bad=$(git rev-parse --short HEAD)
git switch -q main
git merge -q --no-ff --no-verify -m "Merge a side branch, as git words it" side
if bash scripts/check-commits.sh HEAD~2..HEAD >output; then
  fail "a range with a bad subject passed"
fi
[ "$(cat output)" = "$bad: area \"Docs\" is no path of the tree: Docs: a guide" ] ||
  fail "the range's report: $(cat output)"
bash scripts/check-commits.sh "HEAD~1^!" >output || fail "the removal's own area: $(cat output)"

# The hook, installed, refuses a bad message in a real commit and lets a good one through; a
# second install keeps it, and another program's hook is never replaced.
bash scripts/check-commits.sh --install-hook >/dev/null
bash scripts/check-commits.sh --install-hook >/dev/null || fail "a second install failed"
touch docs/notes.md && git add docs/notes.md
if git commit -q -m "Developers' notes: words again" >output 2>&1; then
  fail "the hook let a bad subject through"
fi
git commit -q -m "docs/notes.md: a page of notes" >output 2>&1 || fail "the hook refused: $(cat output)"
hooks=$(git rev-parse --git-path hooks)
printf '#!/bin/sh\nexit 0\n' >"$hooks/commit-msg"
if bash scripts/check-commits.sh --install-hook 2>/dev/null; then
  fail "another program's hook was replaced"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all cases as expected"
