#!/usr/bin/env bash
# The memory of a job of a million sources: makes FILES tiny BMP sources (8 x 8, hard links of
# 32 files, a thousand to a directory, every name its own so that no output is written twice)
# and measures the peak resident memory (ru_maxrss) of
#   (a) the walk alone (scan-memory), and
#   (b) a whole job through convert-job at its defaults, every processor, into one output
#       directory, beside the same job over a thousand of the files, so that what the job keeps
#       per file shows apart from what any job holds (threads, encoders, buffers).
# Each figure is also given as bytes a file beside the path's own bytes. The outputs (a few GB
# for a million files) are removed after each job; the sources stay for the next run.
#
# usage: bench/job/million.sh [--files N] [--corpus DIR] [--convert-job PATH] [--scan-memory PATH]
#                             [--scan-only]
set -euo pipefail
cd "$(dirname "$0")/../.."

files=1000000
corpus=/tmp/quillmere-million
convert_job=build/tools/convert-job/convert-job
scan_memory=build/bench/scan/scan-memory
scan_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --convert-job) convert_job=$2; shift 2 ;;
    --scan-memory) scan_memory=$2; shift 2 ;;
    --scan-only) scan_only=1; shift ;;
    *) echo "usage: $0 [--files N] [--corpus DIR] [--convert-job PATH] [--scan-memory PATH] [--scan-only]" >&2
       exit 2 ;;
  esac
done
small_files=1000

# Makes DIR/in with COUNT sources unless a complete set is there already.
make_sources() {
  local dir=$1 count=$2
  [ -f "$dir/complete" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir/base" "$dir/in"
  echo "making $count sources under $dir ..."
  python3 - "$dir" "$count" <<'PY'
import os, struct, sys
root, count = sys.argv[1], int(sys.argv[2])
bases, per_directory, side = 32, 1000, 8
row_bytes = side * 3
for b in range(bases):
    header = struct.pack('<2sIHHI', b'BM', 54 + row_bytes * side, 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, side, side, 1, 24, 0, row_bytes * side, 2835, 2835, 0, 0)
    pixels = bytes((x * 29 + y * 13 + c * 71 + b * 37) % 256
                   for y in range(side) for x in range(side) for c in range(3))
    with open(f'{root}/base/b{b:02d}.bmp', 'wb') as out:
        out.write(header + info + pixels)
# ext4 allows 65,000 links to one file: the sources take turns over the base files.
for i in range(count):
    directory = f'{root}/in/d{i // per_directory:04d}'
    if i % per_directory == 0:
        os.mkdir(directory)
    os.link(f'{root}/base/b{i % bases:02d}.bmp', f'{directory}/p{i:07d}.bmp')
PY
  touch "$dir/complete"
}

# The peak resident memory of a command in KiB, its standard output discarded and its standard
# error kept in the file given first; -1 when it fails.
peak_kib() {
  local errors=$1
  shift
  python3 -c 'import resource, subprocess, sys
with open(sys.argv[1], "w") as errors:
    status = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=errors).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if status == 0 else -1)' "$errors" "$@"
}

# The bytes of the paths of the sources under DIR/in, as the walk gives them.
path_bytes() {
  find "$1/in" -name '*.bmp' -printf '%p\n' | awk '{ bytes += length($0) } END { print bytes }'
}

make_sources "$corpus/$files" "$files"
make_sources "$corpus/$small_files" "$small_files"

echo "== (a) the walk alone: $scan_memory $corpus/$files/in"
"$scan_memory" "$corpus/$files/in"
[ "$scan_only" = 1 ] && exit 0

# Runs one job; prints its peak in KiB. Its outputs go again at once.
job_peak() {
  local dir=$1 out=$1/out
  rm -rf "$out"
  mkdir -p "$out"
  local start end peak
  start=$(date +%s.%N)
  peak=$(peak_kib "$dir/job-errors" "$convert_job" "$dir/in" "$out")
  end=$(date +%s.%N)
  local outputs
  outputs=$(find "$out" -maxdepth 1 -name '*.jpg' | wc -l)
  rm -rf "$out"
  if [ "$peak" -lt 0 ] || [ -s "$dir/job-errors" ]; then
    echo "the job over $dir/in failed:" >&2
    head -5 "$dir/job-errors" >&2
    exit 1
  fi
  echo "$peak $outputs $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')"
}

echo "== (b) whole jobs: $convert_job $corpus/N/in $corpus/N/out"
small=$(job_peak "$corpus/$small_files")
read -r small_peak small_outputs small_seconds <<< "$small"
echo "$small_files files: peak resident $small_peak KiB, $small_outputs outputs, $small_seconds s"
big=$(job_peak "$corpus/$files")
read -r big_peak big_outputs big_seconds <<< "$big"
echo "$files files: peak resident $big_peak KiB, $big_outputs outputs, $big_seconds s"
big_paths=$(path_bytes "$corpus/$files")
small_paths=$(path_bytes "$corpus/$small_files")
awk -v bp="$big_peak" -v sp="$small_peak" -v bf="$files" -v sf="$small_files" \
    -v bb="$big_paths" -v sb="$small_paths" 'BEGIN {
  grown = (bp - sp) * 1024; per = grown / (bf - sf); paths = (bb - sb) / (bf - sf)
  printf "a file: %.1f bytes in all, %.1f beside its path of %.1f bytes (peak %.1f MB, target <= 100 MB)\n",
         per, per - paths, paths, bp * 1024 / 1e6 }'
