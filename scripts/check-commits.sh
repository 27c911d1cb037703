#!/usr/bin/env bash
# Checks commit messages against the project's rule for them (docs/DEVELOPING.md, *Commits*):
# a subject of at most 72 characters, "AREA: what changed", each AREA a path of the tree (a
# folder, a file, or a unit's files without their extension: engine/job, scripts/setup.sh,
# engine/job/JobPlan, README), several separated by ", ", or "tree" for the whole tree at once;
# and a blank line between the subject and a body. Merges are not checked.
# Usage:
#   scripts/check-commits.sh [REVISIONS...]  the commits git rev-list gives for REVISIONS
#                                            (main..HEAD when none are given: this branch's own)
#   scripts/check-commits.sh --message FILE  one message about to be committed, its areas paths
#                                            of the index or of HEAD (the commit-msg hook)
#   scripts/check-commits.sh --install-hook  installs the commit-msg hook that calls --message
# Prints one line for each fault and fails when there is any.
set -euo pipefail
export LC_ALL=C.UTF-8  # the subject's length in characters, not bytes

readonly max_subject=72
readonly hook_mark="# commit-msg hook of scripts/check-commits.sh"

# Whether area names a path among the lines of paths: the file itself, a folder above a file,
# or a file that is area and an extension.
names_path() {
  local area=$1 paths=$2
  [ "$area" = tree ] && return 0
  awk -v area="$area" '
    BEGIN { n = length(area) }
    $0 == area || substr($0, 1, n + 1) == area "/" { found = 1; exit }
    substr($0, 1, n + 1) == area "." && index(substr($0, n + 2), "/") == 0 { found = 1; exit }
    END { exit !found }' <<<"$paths"
}

# Prints the faults of one message (its text in $1, the paths of its tree in $2), each line
# prefixed with $3; fails when there is any.
check_message() {
  local message=$1 paths=$2 label=$3 subject second areas text area more faults=0
  subject=${message%%$'\n'*}
  if [ "${#subject}" -gt "$max_subject" ]; then
    echo "$label: subject of ${#subject} characters, more than $max_subject: $subject"
    faults=1
  fi
  if [[ "$message" == *$'\n'* ]]; then
    second=${message#*$'\n'}
    second=${second%%$'\n'*}
    if [ -n "$second" ]; then
      echo "$label: no blank line between the subject and the body: $subject"
      faults=1
    fi
  fi
  if [[ "$subject" != *": "* ]]; then
    echo "$label: no area first (\"AREA: what changed\"): $subject"
    return 1
  fi
  areas=${subject%%: *}
  text=${subject#*: }
  if [ -z "$text" ] || [[ "$text" == " "* ]]; then
    echo "$label: nothing said after the area: $subject"
    faults=1
  fi
  more=1
  while [ "$more" = 1 ]; do
    area=${areas%%, *}
    if [ "$area" = "$areas" ]; then more=0; else areas=${areas#*, }; fi
    if [ -z "$area" ] || ! names_path "$area" "$paths"; then
      echo "$label: area \"$area\" is no path of the tree: $subject"
      faults=1
    fi
  done
  return "$faults"
}

# The paths of a commit's tree and of its parent's, so that a commit may name what it removes.
paths_of_commit() {
  git ls-tree -r --name-only "$1"
  git rev-parse -q --verify "$1^" >/dev/null && git ls-tree -r --name-only "$1^"
  return 0
}

check_range() {
  local status=0 commits commit
  commits=$(git rev-list --no-merges "$@")
  for commit in $commits; do
    check_message "$(git log -1 --format=%B "$commit")" "$(paths_of_commit "$commit")" \
      "$(git log -1 --format=%h "$commit")" || status=1
  done
  return "$status"
}

# The message as git will record it: without the part under the scissors line of
# `git commit -v`, without comment lines, and without surrounding blank lines.
check_file() {
  local file=$1 message paths
  # A merge's message is git's, and fixups are squashed into a checked commit before they land.
  git rev-parse -q --verify MERGE_HEAD >/dev/null && return 0
  message=$(sed '/^# -\{24\} >8 -\{24\}$/,$d' "$file" | git stripspace --strip-comments)
  case "$message" in fixup!\ * | squash!\ * | amend!\ *) return 0 ;; esac
  if [ -z "$message" ]; then
    return 0  # git itself refuses an empty message
  fi
  paths=$(git ls-files)
  if git rev-parse -q --verify HEAD >/dev/null; then
    paths+=$'\n'$(git ls-tree -r --name-only HEAD)
  fi
  check_message "$message" "$paths" "commit message" || {
    echo "(the message is kept in $(git rev-parse --git-path COMMIT_EDITMSG); docs/DEVELOPING.md, Commits)"
    return 1
  }
}

install_hook() {
  local hook
  hook=$(git rev-parse --git-path hooks)/commit-msg
  if [ -e "$hook" ] && ! grep -qF "$hook_mark" "$hook"; then
    echo "check-commits: $hook exists and is not this script's; left as it is" >&2
    return 1
  fi
  mkdir -p "$(dirname "$hook")"
  # Hooks run at the top of the working tree: each worktree's own script checks its commits.
  cat >"$hook" <<EOF
#!/bin/sh
$hook_mark: the project's rule for commit messages.
[ -f scripts/check-commits.sh ] || exit 0
exec bash scripts/check-commits.sh --message "\$1"
EOF
  chmod +x "$hook"
  echo "check-commits: installed $hook"
}

case "${1:-}" in
  --message)
    [ $# -eq 2 ] || { echo "usage: $0 --message FILE" >&2; exit 2; }
    file=$(realpath "$2")
    cd "$(git rev-parse --show-toplevel)"  # the index's paths as the tree names them
    check_file "$file" ;;
  --install-hook)
    [ $# -eq 1 ] || { echo "usage: $0 --install-hook" >&2; exit 2; }
    cd "$(git rev-parse --show-toplevel)"
    install_hook ;;
  -*)
    echo "check-commits: unknown option $1" >&2
    exit 2 ;;
  *)
    if [ $# -eq 0 ]; then
      set -- main..HEAD
    fi
    check_range "$@" ;;
esac
