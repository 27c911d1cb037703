#!/usr/bin/env bash
# Formats every C and C++ file of the project with the project's clang-format (scripts/llvm.sh)
# and the root .clang-format.
# Usage: scripts/format.sh [--check]
#   --check  change nothing: print the files that differ from the formatting and fail if any do
#            (the Formatting test runs this)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/llvm.sh

formatter=clang-format-$llvm_version
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is not installed (bash scripts/setup.sh installs it)" >&2
  exit 77
fi

# The project's own sources: tracked files where this is a Git checkout, else every file.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find engine ui tests bench tools -name '*.c' -o -name '*.cpp' -o -name '*.h' | sort)
fi

if [ "${1:-}" = "--check" ]; then
  status=0
  for file in "${files[@]}"; do
    if ! "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1; then
      echo "not formatted: $file"
      status=1
    fi
  done
  [ "$status" -eq 0 ] || echo "run: bash scripts/format.sh" >&2
  exit "$status"
fi
"$formatter" -i "${files[@]}"
