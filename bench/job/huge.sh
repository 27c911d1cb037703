#!/usr/bin/env bash
# One huge picture on every processor against one: the big set of ../shared/perf/gen_corpus.c
# (one 12,000 x 8,000 24-bit picture) through convert-job at the three settings that matter
# for it (the defaults, quality 100 progressive; greyscale quality 90 progressive; quality 75
# baseline), each on every processor and under `taskset -c 0` (one processor: the encoding as
# it was before it could be parallel), in turns, median of 3; the wall time and the peak
# resident memory (GNU time's %M) of each, their ratios, and whether the two outputs and
# cjpeg's output of the same pixels are byte for byte the same.
#
# Targets: at most 0.20 x of one processor's time at the defaults, 0.25 x in greyscale, 0.5 x
# in baseline; peak memory at most 1.25 x of the one-processor job's; the bytes identical.
#
# Then the big picture among the 100 photographs (the photo-big set, one folder), at the
# defaults: the job of all 101 files on every processor and under `taskset -c 0`, beside the
# photographs alone and the big picture alone on every processor, in turns, median of 3.
# Target: the job of both at most 1.2 x of the two jobs' times added up; the outputs of every
# processor and of one the same, byte for byte.
#
# usage: bench/job/huge.sh [--convert-job PATH] [--repeat N]
# Needs gcc, libjpeg62-turbo-dev, libjpeg-turbo-progs and GNU time (installed when missing);
# ends with status 77 when the shared yardsticks are absent. The corpus is made on first use
# under ${TMPDIR:-/tmp}/quillmere-perf (yardsticks.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/job/yardsticks.sh

tool=""
repeat=3
while [ $# -gt 0 ]; do
  case "$1" in
    --convert-job) tool=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "usage: $0 [--convert-job PATH] [--repeat N]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$shared_perf/gen_corpus.c" ]; then
  echo "$(basename "$0"): skipped: no $shared_perf/gen_corpus.c (the shared yardsticks beside" \
    "the source tree are absent; QUILLMERE_SHARED_PERF names their folder)" >&2
  exit 77
fi
require_packages gcc libjpeg62-turbo-dev libjpeg-turbo-progs time
tool=$(convert_job_path "$tool")
use_perf_tmp
ensure_set big
ensure_set photo-big
corpus=$perf_tmp/qperf/corpus/big
work=$(mktemp -d "$perf_tmp/huge.XXXXXX")
trap 'rm -rf "$work"' EXIT

describe_machine
echo "picture: $corpus/big.bmp (12000 x 8000, 24-bit); convert-job: $tool"
echo
printf '%-22s %9s %9s %7s %10s %10s %7s %s\n' setting "all (s)" "one (s)" ratio "all (MiB)" \
  "one (MiB)" ratio "bytes"

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One run: prints "seconds kib"; the output is left in the folder given.
run_once() {
  local out=$1
  shift
  rm -f "$out"/*.jpg
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" "$corpus" "$out" >/dev/null
  cat "$work/time"
}

# cjpeg is given the pixels as PPM: from a BMP it would take the file's resolution into the
# JFIF marker, which the program leaves at its default.
python3 - "$corpus/big.bmp" "$work/big.ppm" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
offset, = struct.unpack_from('<I', data, 10)
width, height = struct.unpack_from('<ii', data, 18)
stride = (width * 3 + 3) & ~3
with open(sys.argv[2], 'wb') as out:
    out.write(b'P6\n%d %d\n255\n' % (width, abs(height)))
    for y in range(abs(height)):
        row_index = abs(height) - 1 - y if height > 0 else y
        row = data[offset + row_index * stride:offset + row_index * stride + width * 3]
        rgb = bytearray(len(row))
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        out.write(rgb)
PY

for setting in q100p grey90p q75b; do
  case $setting in
    q100p) options=(); cjpeg_options=(-quality 100 -progressive) ;;
    grey90p) options=(--greyscale --quality 90); cjpeg_options=(-quality 90 -grayscale -progressive) ;;
    q75b) options=(--baseline --quality 75); cjpeg_options=(-quality 75) ;;
  esac
  mkdir -p "$work/all" "$work/one"
  : >"$work/all.t"
  : >"$work/one.t"
  for ((i = 0; i < repeat; i++)); do
    run_once "$work/all" "$tool" "${options[@]}" >>"$work/all.t"
    run_once "$work/one" taskset -c 0 "$tool" "${options[@]}" >>"$work/one.t"
  done
  all_s=$(cut -d' ' -f1 "$work/all.t" | median)
  one_s=$(cut -d' ' -f1 "$work/one.t" | median)
  all_m=$(cut -d' ' -f2 "$work/all.t" | median)
  one_m=$(cut -d' ' -f2 "$work/one.t" | median)
  cjpeg -dct float -baseline "${cjpeg_options[@]}" -outfile "$work/cjpeg.jpg" "$work/big.ppm"
  same=different
  if cmp -s "$work/all/big.jpg" "$work/one/big.jpg" && cmp -s "$work/all/big.jpg" "$work/cjpeg.jpg"; then
    same="identical (all, one, cjpeg)"
  fi
  awk -v s="$setting" -v a="$all_s" -v o="$one_s" -v am="$all_m" -v om="$one_m" -v b="$same" \
    'BEGIN { printf "%-22s %9.2f %9.2f %7.2f %10.0f %10.0f %7.2f %s\n", s, a, o, a / o,
             am / 1024, om / 1024, am / om, b }'
done

# The big picture among the photographs.
sets=$perf_tmp/qperf/corpus
echo
echo "the big picture among the 100 photographs (photo-big, q100p): every processor against one,"
echo "and against the photographs and the big picture each alone on every processor"
printf '%-22s %9s %10s\n' job "time (s)" "peak (MiB)"
mkdir -p "$work/mixed-all" "$work/mixed-one" "$work/photo" "$work/big"
for name in mixed-all mixed-one photo big; do : >"$work/$name.t"; done
# One run of the job on folder IN into OUT: prints "seconds kib".
run_once_on() {
  local in=$1 out=$2
  shift 2
  rm -f "$out"/*.jpg
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" "$in" "$out" >/dev/null
  cat "$work/time"
}
for ((i = 0; i < repeat; i++)); do
  run_once_on "$sets/photo-big" "$work/mixed-all" "$tool" >>"$work/mixed-all.t"
  run_once_on "$sets/photo" "$work/photo" "$tool" >>"$work/photo.t"
  run_once_on "$sets/big" "$work/big" "$tool" >>"$work/big.t"
  run_once_on "$sets/photo-big" "$work/mixed-one" taskset -c 0 "$tool" >>"$work/mixed-one.t"
done
declare -A seconds
for name in mixed-all mixed-one photo big; do
  seconds[$name]=$(cut -d' ' -f1 "$work/$name.t" | median)
  kib=$(cut -d' ' -f2 "$work/$name.t" | median)
  case $name in
    mixed-all) label="photo-big, every" ;;
    mixed-one) label="photo-big, one" ;;
    photo) label="photo, every" ;;
    big) label="big, every" ;;
  esac
  awk -v l="$label" -v s="${seconds[$name]}" -v m="$kib" 'BEGIN { printf "%-22s %9.2f %10.0f\n", l, s, m / 1024 }'
done
same=different
diff -rq "$work/mixed-all" "$work/mixed-one" >/dev/null && same="identical (every, one)"
awk -v a="${seconds[mixed-all]}" -v o="${seconds[mixed-one]}" -v p="${seconds[photo]}" \
  -v b="${seconds[big]}" -v same="$same" \
  'BEGIN { printf "photo-big over one processor %.2f; over photo + big alone %.2f (target 1.2); bytes %s\n",
           a / o, a / (p + b), same }'
