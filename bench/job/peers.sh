#!/usr/bin/env bash
# The job against what a user would run instead, by the shared yardstick ../shared/perf/peers.sh:
# convert-job beside cjpeg, ImageMagick's mogrify, GraphicsMagick and vips, each run once per
# processor over the files (xargs -P), and mogrify as one process, side by side in one run
# (median of 3), every command at nice 19, the job's own priority. Only the job makes its outputs
# durable (each one's data and name on stable storage before it ends); none of the peers syncs
# anything.
#
# One line per set: each command's median time in seconds, its time over the job's (above 1:
# the job is faster) and the files it wrote. The table in docs/PERFORMANCE.md is made from it.
#
# Sets: photo (100 x 1920x1080), tiny (5,000 x 16x16 in 50 folders) and tiny100k (100,000 x
# 16x16, 20 folders of hard links to the tiny set), made on first use (yardsticks.sh).
# --skip SET:COMMAND,... (cjpeg, mogrify, gm or vips) leaves a peer out of one set's run: by default vips on tiny100k, which
# starts one process per file and would take about a quarter of an hour a run there (its time
# grows with the number of files, as on the tiny set). peers.sh passes over a command that is
# not on PATH, so a skipped peer is run with a PATH that lacks it.
#
# usage: bench/job/peers.sh [--convert-job PATH] [--sets photo,tiny,tiny100k]
#                           [--skip tiny100k:vips,...]
# Needs imagemagick, graphicsmagick, libvips-tools, libjpeg-turbo-progs, gcc and
# libjpeg62-turbo-dev, installed when missing. Takes about half an hour with tiny100k; ends with
# status 77 when the shared yardsticks are absent.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/job/yardsticks.sh

tool=""
sets=photo,tiny,tiny100k
skip=tiny100k:vips
while [ $# -gt 0 ]; do
  case "$1" in
    --convert-job) tool=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --skip) skip=$2; shift 2 ;;
    *) echo "usage: $0 [--convert-job PATH] [--sets SET,...] [--skip SET:PEER,...]" >&2; exit 2 ;;
  esac
done

require_yardsticks peers.sh
require_packages imagemagick graphicsmagick libvips-tools libjpeg-turbo-progs gcc libjpeg62-turbo-dev
tool=$(convert_job_path "$tool")
use_perf_tmp

# A folder of links to every command on PATH but those named: a PATH without them.
hidden=$(mktemp -d "$perf_tmp/path.XXXXXX")
trap 'rm -rf "$hidden"' EXIT
path_without() {
  local into=$hidden/$1 directory command name keep unwanted
  shift
  rm -rf "$into"
  mkdir -p "$into"
  IFS=: read -ra directories <<<"$PATH"
  for directory in "${directories[@]}"; do
    for command in "$directory"/*; do
      name=${command##*/}
      keep=1
      for unwanted in "$@"; do [ "$name" = "$unwanted" ] && keep=0; done
      [ "$keep" -eq 1 ] && [ -x "$command" ] && [ ! -e "$into/$name" ] && ln -s "$command" "$into/$name"
    done
  done
  echo "$into"
}

echo "yardstick: ../shared/perf/peers.sh: each peer once per processor (xargs -P $(nproc)) and mogrify alone, every command at nice 19, median of 3; only the job syncs its outputs"
describe_machine
echo "versions: $(cjpeg -version 2>&1 | head -1); $(mogrify -version | head -1 | cut -d' ' -f2-3);" \
  "$(gm -version | head -1); $(vips --version)"
IFS=, read -ra set_list <<<"$sets"
for set in "${set_list[@]}"; do
  ensure_set "$set"
  hide=()
  IFS=, read -ra skips <<<"$skip"
  for entry in "${skips[@]}"; do
    [ "${entry%%:*}" = "$set" ] && hide+=("${entry#*:}")
  done
  search=$PATH
  [ ${#hide[@]} -gt 0 ] && search=$(path_without "$set" "${hide[@]}")
  line=$(PATH=$search "$shared_perf/peers.sh" "$tool" "$set" 2>&1 | tail -1)
  echo "load $(cut -d' ' -f1-3 /proc/loadavg): $line${hide[*]:+ (not run: ${hide[*]})}"
done
