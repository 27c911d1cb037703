#!/usr/bin/env bash
# Checks that no function of the program (engine/, ui/ and tools/, their headers included) has
# a cognitive complexity above 25, as the project's clang-tidy (scripts/llvm.sh) measures it
# with its one check readability-function-cognitive-complexity, through the compile commands
# of a build folder. Prints each function above the bound, with its place, and fails if there
# is one; a file clang-tidy cannot read fails the check too.
# Usage: scripts/complexity.sh [BUILD_DIR]   (default build; the FunctionComplexity test runs
#        this on its own build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/llvm.sh
threshold=25

tidy=clang-tidy-$llvm_version
if ! command -v "$tidy" >/dev/null; then
  echo "complexity: $tidy is not installed (bash scripts/setup.sh installs it)" >&2
  exit 77
fi
build=$(cd "${1:-build}" && pwd)
if [ ! -f "$build/compile_commands.json" ]; then
  echo "complexity: $build has no compile_commands.json (configure it with CMake first)" >&2
  exit 2
fi

# The program's own sources: tracked files where this is a Git checkout, else every file;
# of those, each that the build folder compiles (a build without the window has no ui/).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t candidates < <(git ls-files -- 'engine/*.cpp' 'ui/*.cpp' 'tools/*.cpp')
else
  mapfile -t candidates < <(find engine ui tools -name '*.cpp' | sort)
fi
files=()
for file in "${candidates[@]}"; do
  grep -qF "\"file\": \"$PWD/$file\"" "$build/compile_commands.json" && files+=("$file")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "complexity: $build compiles none of the program's sources" >&2
  exit 2
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
# Warnings the compiler flags would make errors are no concern of this check.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$(nproc)" "$tidy" -p "$build" --quiet \
    --checks='-*,readability-function-cognitive-complexity' \
    --config="{CheckOptions: {readability-function-cognitive-complexity.Threshold: $threshold}}" \
    --header-filter="^$PWD/(engine|ui|tools)/" --extra-arg=-Wno-error \
    >"$output" 2>&1 || status=$?

# "FILE:LINE:COLUMN: warning: function 'NAME' has cognitive complexity of N (threshold 25)",
# once for a function of a header however many files include it.
found=$(sed -n "s|^$PWD/\([^:]*\):\([0-9]*\):[0-9]*: warning: function '\([^']*\)' has cognitive complexity of \([0-9]*\).*|\1:\2: \3: cognitive complexity \4, above $threshold|p" \
  "$output" | sort -u)
if [ -n "$found" ]; then
  echo "$found"
  echo "complexity: split each of these by its phases, as the reader's RLE cursor is split" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  grep -E 'error:|Error' "$output" >&2 || cat "$output" >&2
  echo "complexity: $tidy could not check every file" >&2
  exit 1
fi
echo "complexity: ${#files[@]} files, no function above $threshold"
