# shellcheck shell=bash
# What the scripts that run the shared yardsticks (limits.sh, peers.sh, busy-disk.sh) share:
# where the yardsticks are, the packages they need, the corpora they run on, and the machine's
# description printed above their figures. Sourced, never run; the caller has set -euo pipefail
# and is in the source tree's root.
#
# The yardsticks are the scripts of ../shared/perf beside the source tree (par.sh: the bare
# libjpeg loop as independent processes over shards, with and without syncs; peers.sh: cjpeg,
# mogrify, GraphicsMagick and vips as a user would script them). They are called where they
# are, never copied here; QUILLMERE_SHARED_PERF names another folder that holds them. Where
# they are absent, the caller says so and ends with status 77 (skipped).
#
# Everything they write goes under $QUILLMERE_PERF_TMP (default: ${TMPDIR:-/tmp}/quillmere-perf),
# on the disk under test, handed to them as their TMPDIR; a lock there keeps two runs from
# sharing it at once.

shared_perf=${QUILLMERE_SHARED_PERF:-$(cd .. && pwd)/shared/perf}
perf_tmp=${QUILLMERE_PERF_TMP:-${TMPDIR:-/tmp}/quillmere-perf}

# Ends the script with status 77 unless the yardsticks named are there.
require_yardsticks() {
  local script
  for script in "$@"; do
    if [ ! -x "$shared_perf/$script" ]; then
      echo "$(basename "$0"): skipped: no $shared_perf/$script (the shared yardsticks beside the" \
        "source tree are absent; QUILLMERE_SHARED_PERF names their folder)" >&2
      exit 77
    fi
  done
}

# Installs the Debian packages named that are missing: the benchmarks' own, kept out of
# scripts/setup.sh, whose test set-up is large already.
require_packages() {
  local missing=() package sudo=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$(basename "$0"): installing ${missing[*]}" >&2
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# The convert-job tool's absolute path, from the argument or the build folder; ends the script
# when it is not built.
convert_job_path() {
  local tool=${1:-build/tools/convert-job/convert-job}
  [ -x "$tool" ] || { echo "no convert-job at $tool: build with -DQUILLMERE_BUILD_BENCH=ON" >&2; exit 2; }
  realpath "$tool"
}

# Takes the lock of perf_tmp for the rest of the script, and hands the folder to the
# yardsticks as their TMPDIR.
use_perf_tmp() {
  mkdir -p "$perf_tmp"
  exec 9>"$perf_tmp/lock"
  flock -n 9 || { echo "waiting for another run under $perf_tmp ..." >&2; flock 9; }
  export TMPDIR=$perf_tmp
}

# The corpus sets the yardsticks make themselves (gen_corpus.c: photo, tiny, ...) and two made
# here: tiny100k, 100,000 tiny files as 20 folders of hard links to the tiny set's 5,000, each
# link's name made its own (tiny_0001.bmp in folder c07 is c07/d01/tiny_0001_c07.bmp, the
# extension's case kept), so that every source has an output of its own; and photo-x30, the
# photographs 30 times over as hard links in one folder (rNN_NAME.bmp), 3,000 files, for quick
# settings (q75b), where the 100 photographs alone take under 0.1 s; and photo-big, the
# photographs and the big picture as hard links in one folder, 101 files.
ensure_set() {
  local set=$1 corpus=$perf_tmp/qperf/corpus
  case $set in
    photo-big)
      [ -f "$corpus/photo-big/complete" ] && return 0
      ensure_set photo
      ensure_set big
      rm -rf "$corpus/photo-big"
      mkdir -p "$corpus/photo-big"
      ln "$corpus"/photo/*.bmp "$corpus/big/big.bmp" "$corpus/photo-big/"
      touch "$corpus/photo-big/complete"
      ;;
    photo-x30)
      [ -f "$corpus/photo-x30/complete" ] && return 0
      ensure_set photo
      rm -rf "$corpus/photo-x30"
      mkdir -p "$corpus/photo-x30"
      local r f
      for r in $(seq -w 0 29); do
        for f in "$corpus"/photo/*.bmp; do
          ln "$f" "$corpus/photo-x30/r${r}_$(basename "$f")"
        done
      done
      touch "$corpus/photo-x30/complete"
      ;;
    tiny100k)
      [ -f "$corpus/tiny100k/complete" ] && return 0
      ensure_set tiny
      rm -rf "$corpus/tiny100k"
      echo "making $corpus/tiny100k ..." >&2
      python3 - "$corpus" <<'PY'
import os, sys
corpus = sys.argv[1]
tiny, into = os.path.join(corpus, 'tiny'), os.path.join(corpus, 'tiny100k')
for c in range(20):
    for directory, _, names in os.walk(tiny):
        target = os.path.join(into, 'c%02d' % c, os.path.relpath(directory, tiny))
        os.makedirs(target, exist_ok=True)
        for name in names:
            stem, dot, extension = name.rpartition('.')
            if dot and extension.lower() == 'bmp':
                os.link(os.path.join(directory, name),
                        os.path.join(target, '%s_c%02d.%s' % (stem, c, extension)))
PY
      touch "$corpus/tiny100k/complete"
      ;;
    *)
      [ -d "$corpus/$set" ] && return 0
      mkdir -p "$perf_tmp/qperf"
      [ -x "$perf_tmp/qperf/gen_corpus" ] ||
        gcc -O2 -o "$perf_tmp/qperf/gen_corpus" "$shared_perf/gen_corpus.c" -lm
      "$perf_tmp/qperf/gen_corpus" "$corpus" "$set" >/dev/null 2>&1
      ;;
  esac
}

# The machine and the moment, for the figures below it.
describe_machine() {
  local source filesystem
  source=$(df --output=source "$perf_tmp" | tail -1)
  filesystem=$(df --output=fstype "$perf_tmp" | tail -1)
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) processors, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
    "$(free -g | awk '/^Mem:/ {print $2}') GiB; $perf_tmp on $filesystem ($source)"
  echo "load: $(uptime | sed 's/.*load average/load average/')"
  echo "source tree: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
}
