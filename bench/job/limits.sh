#!/usr/bin/env bash
# The job against the machine's limits, by the project's one yardstick: ../shared/perf/par.sh,
# which runs convert-job and, side by side in one run (median of 3), the bare libjpeg loop as P
# independent processes over P shards of the same files: outputs not synced
# (job/parallel-limit), each output fdatasync'ed (job/durable-limit), followed by one syncfs of
# the output's file system (job/group-durable-limit: the limit for a job that makes its outputs
# durable in groups, as the job does), and cjpeg run P at a time (job/parallel-cjpeg). These are
# the figures the notes quote. build/bench/job/bench_job measures its bare loops the same way,
# with its own loop, and adds the scaling over 1, 2, 4 and every processor.
#
# For every set and processor count named, one line of par.sh's figures: the job's time over
# each limit (1.00: the job is at that limit). With P below the number of processors the job
# runs with P encoder threads (--threads P; 1: the worker converts each file itself) against P
# processes of the loop. par.sh runs its loops at the caller's priority, while the job's
# converting threads run at nice 19; --nice runs the whole of it at nice 19 instead, so that
# other load on the machine slows both alike.
#
# Beside each line: the kernel time of the job and of the bare loops (the median of the job's
# runs, one run of the loops over the same shards), and the job thread's own time on a
# processor per file (convert-job --verbose): where the job spends far more in the kernel than
# the loops, or its thread much per file, that is where its time over the limit goes.
#
# Sets: photo (100 x 1920x1080), photo-x30 (the same 30 times over, hard links: 3,000 files, for
# q75b), tiny (5,000 x 16x16 in 50 folders), tiny100k (100,000 x 16x16, 20 folders of hard links
# to the tiny set), and the other sets of gen_corpus.c (big, palette); they are made on first
# use under ${TMPDIR:-/tmp}/quillmere-perf (yardsticks.sh).
#
# usage: bench/job/limits.sh [--convert-job PATH] [--sets tiny,tiny100k,photo]
#                            [--threads P,...] [--settings q100p|q75b] [--nice]
#   --threads  processor counts, default: every processor (nproc), and 1 for the tiny set
# Needs gcc, libjpeg62-turbo-dev and libjpeg-turbo-progs (installed when missing). A set of
# 100,000 files takes some minutes; ends with status 77 when the shared yardsticks are absent.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/job/yardsticks.sh

tool=""
sets=tiny,tiny100k,photo
threads=""
settings=q100p
nice_all=0
while [ $# -gt 0 ]; do
  case "$1" in
    --convert-job) tool=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --settings) settings=$2; shift 2 ;;
    --nice) nice_all=1; shift ;;
    *) echo "usage: $0 [--convert-job PATH] [--sets SET,...] [--threads P,...] [--settings q100p|q75b] [--nice]" >&2
       exit 2 ;;
  esac
done
case $settings in q100p | q75b) ;; *) echo "settings: q100p or q75b" >&2; exit 2 ;; esac

require_yardsticks par.sh
require_packages gcc libjpeg62-turbo-dev libjpeg-turbo-progs time
tool=$(convert_job_path "$tool")
use_perf_tmp

# par.sh calls its driver as one command: a job on P encoder threads (every processor: the
# tool's own default) is this wrapper, which also notes each run's kernel time and what the job
# says of its thread.
drivers=$(mktemp -d "$perf_tmp/drivers.XXXXXX")
trap 'rm -rf "$drivers"' EXIT
driver_for() {
  local p=$1 threads=""
  [ "$p" -eq "$(nproc)" ] || threads="--threads $p"
  printf '#!/bin/sh\nexec /usr/bin/time -a -o "%s/kernel" -f %%S "%s" --verbose %s "$@" 2>>"%s/said"\n' \
    "$drivers" "$tool" "$threads" "$drivers" >"$drivers/convert-job-$p"
  chmod +x "$drivers/convert-job-$p"
  echo "$drivers/convert-job-$p"
}

# The kernel time of one run of the bare loops over the shards par.sh made, as it runs them.
loops_kernel() {
  local set=$1 settings=$2 p=$3 flags="-q 100 -p" out
  [ "$settings" = q75b ] && flags="-q 75"
  out=$(mktemp -d "$perf_tmp/loops.XXXXXX")
  /usr/bin/time -f %S bash -c 'limit=$1 flags=$2 out=$3; shift 3
    for s in "$@"; do "$limit" $flags "$s" "$out" 2>/dev/null & done; wait' loops \
    "$perf_tmp/qperf/limit" "$flags" "$out" "$perf_tmp/qperf/shards-$set-$p"/s* 2>&1 >/dev/null | tail -1
  rm -rf "$out"
}

median() { sort -n | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'; }

echo "yardstick: ../shared/perf/par.sh: the bare loop (limit.c) as P independent processes over P shards, median of 3, side by side with convert-job"
describe_machine
[ "$nice_all" -eq 1 ] && echo "priority: everything at nice 19" || echo "priority: the job's converting threads at nice 19, the loops and cjpeg at the caller's"
IFS=, read -ra set_list <<<"$sets"
for set in "${set_list[@]}"; do
  ensure_set "$set"
  counts=$threads
  if [ -z "$counts" ]; then
    counts=$(nproc)
    [ "$set" = tiny ] && counts="$counts,1"
  fi
  IFS=, read -ra count_list <<<"$counts"
  for p in "${count_list[@]}"; do
    driver=$(driver_for "$p")
    command=("$shared_perf/par.sh" "$driver" "$set" "$settings" "$p")
    [ "$nice_all" -eq 1 ] && command=(nice -n 19 "${command[@]}")
    rm -f "$drivers/kernel" "$drivers/said"
    figures=$("${command[@]}" 2>&1 | tail -1)
    job_kernel=$(median <"$drivers/kernel")
    per_file=$(sed -n 's/^job thread: \([0-9.]*\) us.*/\1/p' "$drivers/said" | median)
    echo "P=$p, load $(cut -d' ' -f1-3 /proc/loadavg): $figures; kernel: job ${job_kernel}s," \
      "loops $(loops_kernel "$set" "$settings" "$p")s; job thread ${per_file:-?} us a file on a processor"
  done
done
