#!/usr/bin/env bash
# The job on a busy disk: the yardstick of limits.sh (../shared/perf/par.sh over convert-job,
# median of 3) run on 100,000 tiny files first on a quiet file system and then while another
# program writes large files to the same file system all along, so that every side of par.sh
# meets the same load. A job that makes its outputs durable in groups with one syncfs waits for
# the whole file system's dirty data, the other program's too; one that fdatasyncs each output
# waits for its own data (and the journal's commits). The figures to read are the job's time
# over the bare loops with each output fdatasync'ed (job/durable-limit) and over the bare loops
# followed by one syncfs (job/group-durable-limit), quiet and busy.
#
# The writer writes a file of SIZE_GB beside the corpus again and again (dd from /dev/zero,
# the file removed after each round), at the caller's priority:
#   sync   with conv=fdatasync: each round's data goes to the disk before the next round
#   cache  without: each round's data waits in the page cache for the kernel's write-back, as
#          after a download or a copy, which a syncfs then has to wait for
# Each line says how much the writer wrote while the yardstick ran.
#
# usage: bench/job/busy-disk.sh [--convert-job PATH] [--set tiny100k] [--writers sync,cache]
#                               [--size-gb 4]
# Quiet, it takes a few minutes; with a writer much longer (more than 25 minutes for the sync
# writer on a virtio disk), since par.sh's untimed removal of each round's 400,000 outputs waits
# for the disk too, and it slows whatever else uses the same disk meanwhile. Needs what
# limits.sh needs and a few GB of free disk; ends with status 77 when the shared yardsticks are
# absent.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/job/yardsticks.sh

tool=""
set=tiny100k
writers=sync,cache
size_gb=4
while [ $# -gt 0 ]; do
  case "$1" in
    --convert-job) tool=$2; shift 2 ;;
    --set) set=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --size-gb) size_gb=$2; shift 2 ;;
    *) echo "usage: $0 [--convert-job PATH] [--set SET] [--writers sync,cache] [--size-gb N]" >&2; exit 2 ;;
  esac
done

require_yardsticks par.sh
require_packages gcc libjpeg62-turbo-dev libjpeg-turbo-progs
tool=$(convert_job_path "$tool")
use_perf_tmp
ensure_set "$set"

busy=$perf_tmp/busy
writer=""
stop_writer() {
  if [ -n "$writer" ]; then
    # The writer's shell ends once the dd it waits for has ended.
    kill "$writer" 2>/dev/null || true
    pkill -P "$writer" dd 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    writer=""
  fi
  rm -rf "$busy"
  sync -f "$perf_tmp"
}
trap stop_writer EXIT

# Starts the writer of the kind named in the background; each finished round adds a line to
# $busy/rounds.
start_writer() {
  local flags=()
  [ "$1" = sync ] && flags=(conv=fdatasync)
  mkdir -p "$busy"
  : >"$busy/rounds"
  (
    trap 'exit 0' TERM
    while :; do
      dd if=/dev/zero of="$busy/large" bs=1M count=$((size_gb * 1024)) "${flags[@]}" 2>/dev/null
      echo round >>"$busy/rounds"
      rm -f "$busy/large"
    done
  ) &
  writer=$!
  # Let it reach its pace before the first side starts.
  sleep 2
}

written_gb() {
  local rounds partial=0
  rounds=$(wc -l <"$busy/rounds")
  [ -f "$busy/large" ] && partial=$(stat -c %s "$busy/large")
  awk -v r="$rounds" -v s="$size_gb" -v p="$partial" 'BEGIN { printf "%.1f", r * s + p / 2^30 }'
}

echo "yardstick: ../shared/perf/par.sh $set q100p $(nproc): the bare loop (limit.c) as independent processes over shards, median of 3, beside convert-job"
describe_machine
echo "writer: dd of ${size_gb} GB files into $busy, again and again, on the same file system"
yardstick() { "$shared_perf/par.sh" "$tool" "$set" q100p "$(nproc)" 2>&1 | tail -1; }
echo "quiet, load $(cut -d' ' -f1-3 /proc/loadavg): $(yardstick)"
IFS=, read -ra writer_list <<<"$writers"
for kind in "${writer_list[@]}"; do
  case $kind in sync | cache) ;; *) echo "writers: sync or cache" >&2; exit 2 ;; esac
  start_writer "$kind"
  start=$(date +%s.%N)
  figures=$(yardstick)
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  gigabytes=$(written_gb)
  stop_writer
  echo "busy ($kind writer: $gigabytes GB in ${seconds}s), load $(cut -d' ' -f1-3 /proc/loadavg): $figures"
done
