#!/usr/bin/env bash
# The same job onto two destinations side by side in one run: exFAT through FUSE, where
# unnamed temporary files cannot be had and each output waits in memory until it is published,
# and ext4, where it waits in an unnamed file; each on a loop device of its own, on every
# processor and on one thread, for a few corpora.
#
# Run it by hand, as root, after a build with the benchmarks (scripts/setup.sh installs what it
# needs: exfatprogs, exfat-fuse, e2fsprogs, imagemagick):
#   sudo bash bench/job/destinations.sh [CONVERT_JOB]     (default: build/tools/convert-job/convert-job)
# It takes a few minutes; the tests never run it.
#
# Reading the table: one row per corpus and destination. "pool" and "one thread" are the job's
# wall time in milliseconds, each the median of 3 runs into an emptied output directory (the
# outputs synced, as the job always does); "speed-up" is one thread's time over the pool's;
# "against ext4" is that destination's pool and one-thread times over ext4's for the same
# corpus (1.00 on the ext4 rows). A run that does not end within the time limit shows "hang",
# one that fails shows "failed". Figures from one run compare with each other only: the
# machine's load moves them all.
set -euo pipefail

tool=${1:-build/tools/convert-job/convert-job}
[ -x "$tool" ] || { echo "no convert-job at $tool: build with -DQUILLMERE_BUILD_BENCH=ON" >&2; exit 2; }
tool=$(realpath "$tool")
[ "$(id -u)" -eq 0 ] || { echo "destinations.sh needs root (loop devices and mounts)" >&2; exit 2; }
[ -c /dev/fuse ] || { echo "no /dev/fuse: exFAT through FUSE cannot be mounted here" >&2; exit 2; }
for command in mkfs.exfat mount.exfat-fuse mkfs.ext4 convert; do
  command -v "$command" >/dev/null || { echo "$command is missing: scripts/setup.sh installs it" >&2; exit 2; }
done

runs=3
hang_seconds=120
image_size=2G

work=$(mktemp -d /tmp/quillmere-destinations.XXXXXX)
devices=()
cleanup() {
  set +e
  local mount_point device
  for mount_point in "$work/ext4" "$work/exfat"; do
    mountpoint -q "$mount_point" && umount "$mount_point"
  done
  for device in "${devices[@]}"; do losetup -d "$device"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

attach() {
  local image=$1 device
  truncate -s "$image_size" "$image"
  device=$(losetup -f --show "$image")
  devices+=("$device")
  attached=$device
}

mkdir -p "$work/ext4" "$work/exfat"
attach "$work/ext4.img"
# Inode tables and journal written now, not by a kernel thread during the runs.
mkfs.ext4 -q -E lazy_itable_init=0,lazy_journal_init=0 "$attached"
mount "$attached" "$work/ext4"
attach "$work/exfat.img"
mkfs.exfat "$attached" >/dev/null
mount.exfat-fuse "$attached" "$work/exfat" >/dev/null

# corpus NAME WIDTH HEIGHT COUNT: COUNT pictures of about WIDTH x HEIGHT (five distinct ones,
# drawn at a quarter of their size and enlarged, as photographs are smooth at that scale).
corpus() {
  local dir=$work/in/$1 width=$2 height=$3 count=$4 i
  mkdir -p "$dir"
  for ((i = 0; i < 5; i++)); do
    convert -size "$(((width + 3) / 4))x$(((height + 3) / 4))" -seed "$((i + 1))" plasma:fractal \
      -resize "$((width + i * 8))x$((height + i * 6))!" -type TrueColor "BMP3:$work/picture$i.bmp"
  done
  for ((i = 0; i < count; i++)); do cp "$work/picture$((i % 5)).bmp" "$dir/p$i.bmp"; done
}

# One timed run into an emptied directory; echoes milliseconds, "hang" or "failed".
timed_run() {
  local out=$1 status=0 start
  shift
  rm -rf "${out:?}"
  mkdir -p "$out"
  sync -f "$out"
  start=$(date +%s%N)
  timeout -k 5 "$hang_seconds" "$tool" "$@" "$out" >/dev/null 2>&1 || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo hang
  elif [ "$status" != 0 ]; then
    echo failed
  else
    echo $((($(date +%s%N) - start) / 1000000))
  fi
}

# The median of runs runs, or the first word that is no figure.
median() {
  local figures=("$@") figure
  for figure in "${figures[@]}"; do
    case "$figure" in *[!0-9]*) echo "$figure"; return ;; esac
  done
  printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((${#figures[@]} + 1) / 2))p"
}

ratio() {
  case "$1$2" in
  *[!0-9]*) echo "-" ;;
  *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }' ;;
  esac
}

corpora=(
  "small 160 120 600"
  "medium 640 480 150"
  "photographs 1920 1080 40"
)
for entry in "${corpora[@]}"; do
  read -r name width height count <<<"$entry"
  corpus "$name" "$width" "$height" "$count"
done

printf '%-32s %-12s %10s %12s %10s %s\n' corpus destination pool "one thread" speed-up "against ext4 (pool, one thread)"
for entry in "${corpora[@]}"; do
  read -r name width height count <<<"$entry"
  declare -A figure=()
  # The runs alternate between destinations and thread counts, so that a change of the
  # machine's load falls on all of them alike.
  for ((run = 0; run < runs; run++)); do
    for destination in ext4 exfat; do
      figure[$destination.pool]+="$(timed_run "$work/$destination/out" "$work/in/$name") "
      figure[$destination.one]+="$(timed_run "$work/$destination/out" --threads 1 "$work/in/$name") "
    done
  done
  for destination in ext4 exfat; do
    # shellcheck disable=SC2086
    pool=$(median ${figure[$destination.pool]})
    # shellcheck disable=SC2086
    one=$(median ${figure[$destination.one]})
    [ "$destination" = ext4 ] && { ext4_pool=$pool; ext4_one=$one; }
    label=$destination
    [ "$destination" = exfat ] && label="exFAT (FUSE)"
    printf '%-32s %-12s %10s %12s %10s %s, %s\n' "$count of ${width}x$height ($name)" "$label" "$pool" "$one" \
      "$(ratio "$one" "$pool")" "$(ratio "$pool" "$ext4_pool")" "$(ratio "$one" "$ext4_one")"
  done
  unset figure
done
