#!/usr/bin/env bash
# A job through the real main window against the same job in convert-job, side by side in one
# run: for each set, ui-responsiveness (the windows of the program on Qt's offscreen platform,
# or the one QT_QPA_PLATFORM names; the job timed from the press of Start until Start is enabled
# again) and convert-job (the whole process), taken in turns, median of --repeat runs each,
# every run into an empty output folder on the disk of the sets after a sync. Prints both
# medians, the window's time over the tool's (target: at most 1.10) and the window's largest
# lateness of a 10 ms timer (target: at most 50 ms).
#
# Sets: tiny (5,000 x 16x16) and tiny100k (100,000 x 16x16), as bench/job/limits.sh makes them
# under ${TMPDIR:-/tmp}/quillmere-perf; the photographs of the yardstick (photo) too.
#
# usage: bench/ui/window-vs-tool.sh [--sets tiny,tiny100k] [--repeat N] [--build DIR]
# Needs a build with the benchmarks (-DQUILLMERE_BUILD_BENCH=ON, as scripts/setup.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/job/yardsticks.sh

sets=tiny,tiny100k
repeat=3
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --sets) sets=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--sets SET,...] [--repeat N] [--build DIR]" >&2; exit 2 ;;
  esac
done

require_yardsticks par.sh
require_packages gcc
tool=$(convert_job_path "$build/tools/convert-job/convert-job")
window=$build/bench/ui/ui-responsiveness
[ -x "$window" ] || { echo "no $window: build with -DQUILLMERE_BUILD_BENCH=ON" >&2; exit 2; }
window=$(realpath "$window")
use_perf_tmp
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$runtime}

out=$perf_tmp/window-vs-tool
trap 'rm -rf "$out" "$runtime"' EXIT
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fresh_out() { rm -rf "$out"; mkdir -p "$out"; sync; }

echo "window (ui-responsiveness on $QT_QPA_PLATFORM) against convert-job, taken in turns, median of $repeat"
describe_machine
IFS=, read -ra set_list <<<"$sets"
for set in "${set_list[@]}"; do
  ensure_set "$set"
  corpus=$perf_tmp/qperf/corpus/$set
  window_ms=() tool_ms=() worst=()
  for _ in $(seq "$repeat"); do
    fresh_out
    start=$(date +%s%N)
    "$tool" "$corpus" "$out" >/dev/null
    tool_ms+=($((($(date +%s%N) - start) / 1000000)))
    fresh_out
    report=$(TMPDIR=$out "$window" --existing "$corpus")
    window_ms+=("$(sed -n 's/^job: \([0-9]*\) ms.*/\1/p' <<<"$report")")
    worst+=("$(sed -n 's/.*largest delay \([0-9]*\) ms.*/\1/p' <<<"$report")")
    grep -q "^job: .* \([0-9]*\) of \1 files written" <<<"$report" ||
      { echo "the window did not write every file: $report" >&2; exit 1; }
  done
  w=$(printf '%s\n' "${window_ms[@]}" | median)
  t=$(printf '%s\n' "${tool_ms[@]}" | median)
  l=$(printf '%s\n' "${worst[@]}" | sort -n | tail -1)
  printf '%s: window %d ms (%s), convert-job %d ms (%s), window/tool %.2f, largest lateness %d ms\n' \
    "$set" "$w" "${window_ms[*]}" "$t" "${tool_ms[*]}" "$(awk -v a="$w" -v b="$t" 'BEGIN{print a/b}')" "$l"
done
