#!/usr/bin/env bash
# A job on every processor against the same job on one thread, under the limits a user's
# machine may set, and what a job leaves on the disk when the process or the machine stops.
#
# Usage: job_limits_test.sh CONVERT_JOB SANITIZED CASE
#   CASE is one of: descriptors, address-space, disk-space, no-proc, threads, sigkill,
#   power-cut-ext4, power-cut-xfs, peak-memory
#   SANITIZED is 1 for an AddressSanitizer or ThreadSanitizer build.
# Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
#
# Each case converts a corpus written by ImageMagick, both ways, and checks that the two runs
# end alike: the same exit status, the same standard output and error (output paths aside) and
# the same outputs byte for byte.
set -euo pipefail

tool=$1
sanitized=$2
case_name=$3

work=$(mktemp -d /tmp/quillmere-limits.XXXXXX)
chmod 755 "$work"
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
need_root() { [ "$(id -u)" -eq 0 ] || skip "$case_name needs root ($1)"; }

# count distinct pictures of width x height, spread over three directories as files names,
# copied so that the corpus holds `copies` files in all.
make_corpus() {
  local dir=$1 width=$2 height=$3 distinct=$4 copies=$5 i
  mkdir -p "$dir/a" "$dir/b/c" "$dir/d"
  for ((i = 0; i < distinct; i++)); do
    convert -size "$((width + i * 8))x$((height + i * 6))" -seed "$((i + 1))" plasma:fractal \
      -type TrueColor "BMP3:$work/picture$i.bmp"
  done
  local sub=(a b/c d)
  for ((i = 0; i < copies; i++)); do
    cp "$work/picture$((i % distinct)).bmp" "$dir/${sub[i % 3]}/p$i.bmp"
  done
}

# Runs the tool as `prefix... TOOL ARGS`, into $work/run.{status,out,err}; the output directory
# is written as OUT in the saved texts.
run_tool() {
  local name=$1 outdir=$2
  shift 2
  local status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
  sed -i "s|$outdir|OUT|g" "$work/$name.out" "$work/$name.err"
}

# The pool (every processor) and one thread, each into a fresh output directory under
# $outroot, both started through the command in front (a limit, a namespace); the two must end
# alike. Extra options for both runs follow "--".
compare_pool_with_one_thread() {
  local outroot=$1 in=$2
  shift 2
  local front=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do front+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local options=("$@") kind
  for kind in pool one; do
    rm -rf "${outroot:?}/$kind"
    mkdir -p -m 777 "$outroot/$kind"
    [ -n "$output_mount" ] && mount_output "$outroot/$kind"
    local threads=()
    [ "$kind" = one ] && threads=(--threads 1)
    run_tool "$kind" "$outroot/$kind" "${front[@]}" "$tool" "${threads[@]}" "${options[@]}" "$in" "$outroot/$kind"
  done
  for part in status out err; do
    cmp -s "$work/pool.$part" "$work/one.$part" ||
      fail "the pool and one thread differ in their $part: pool $(head -c 300 "$work/pool.$part"), one thread $(head -c 300 "$work/one.$part")"
  done
  diff -r "$outroot/pool" "$outroot/one" >/dev/null || fail "the pool's outputs differ from one thread's"
  echo "alike: status $(cat "$work/one.status"), $(find "$outroot/one" -name '*.jpg' | wc -l) outputs, $(cat "$work/one.err" | head -c 200)"
}

# Set to make every output directory of compare_pool_with_one_thread a file system of its own,
# mounted by mount_output DIR.
output_mount=""

temporaries_in() { find "$1" -maxdepth 1 -name '.quillmere-*.tmp' | wc -l; }

# A file system of its own on a loop device whose writes go straight to its image file, so that
# a copy of the image holds what reached the disk, as after a power cut. Sets mount_point and
# image.
loop_file_system() {
  local type=$1 size=$2
  need_root "loop devices and mounts"
  command -v "mkfs.$type" >/dev/null || fail "mkfs.$type is missing: the set-up installs it"
  image=$work/$type.img
  truncate -s "$size" "$image"
  "mkfs.$type" -q "$image" >/dev/null 2>&1 || fail "mkfs.$type failed"
  local device
  device=$(losetup --direct-io=on -f --show "$image" 2>/dev/null) || skip "no loop device can be had here"
  cleanups+=("losetup -d $device")
  mount_point=$work/mnt
  mkdir -p "$mount_point"
  mount "$device" "$mount_point" || skip "the $type image cannot be mounted here"
  cleanups+=("umount -l $mount_point")
}

# Copies the image as the disk holds it now and mounts the copy, its journal replayed, at
# $work/cut; echoes the mount point.
cut_power() {
  local type=$1 copy=$work/cut.img cut=$work/cut
  dd if="$image" of="$copy" bs=1M iflag=direct status=none
  local device
  device=$(losetup -f --show "$copy") || fail "no loop device for the copy"
  mkdir -p "$cut"
  local options=()
  [ "$type" = xfs ] && options=(-o nouuid)
  mount "${options[@]}" "$device" "$cut" || fail "the copy cannot be mounted"
  cleanups+=("losetup -d $device" "umount -l $cut")
  echo "$cut"
}

release_cut() {
  local cut=$work/cut device
  device=$(findmnt -n -o SOURCE "$cut")
  umount "$cut"
  losetup -d "$device"
  rm -f "$work/cut.img"
}

# Every output of expected is in actual, byte for byte.
check_outputs_whole() {
  local expected=$1 actual=$2 moment=$3 name count=0
  for name in "$expected"/*.jpg; do
    [ -f "$actual/$(basename "$name")" ] || fail "$moment: $(basename "$name") is missing"
    cmp -s "$name" "$actual/$(basename "$name")" || fail "$moment: $(basename "$name") is not whole"
    count=$((count + 1))
  done
  echo "$moment: all $count outputs whole"
}

power_cut() {
  local type=$1 size=$2
  loop_file_system "$type" "$size"
  make_corpus "$work/in" 240 180 6 90
  mkdir -p "$work/expected-100" "$work/expected-60" "$mount_point/out"
  "$tool" --threads 1 "$work/in" "$work/expected-100" >/dev/null
  "$tool" --threads 1 --quality 60 "$work/in" "$work/expected-60" >/dev/null
  # New outputs, then the same outputs replaced at other settings; the power goes a second
  # after each job has said it is done.
  local quality cut
  for quality in 100 60; do
    "$tool" --quality "$quality" "$work/in" "$mount_point/out" >/dev/null || fail "the job failed"
    sleep 1
    cut=$(cut_power "$type")
    check_outputs_whole "$work/expected-$quality" "$cut/out" "quality $quality, cut a second after done"
    release_cut
  done
}

case "$case_name" in
descriptors)
  # Each prepared file may hold a descriptor; one thread needs only a few.
  make_corpus "$work/in" 120 90 5 150
  for limit in 16 24 64; do
    compare_pool_with_one_thread "$work/out" "$work/in" bash -c "ulimit -n $limit && exec \"\$@\"" limit --
  done
  ;;
address-space)
  [ "$sanitized" = 1 ] && skip "a sanitizer's shadow memory does not fit an address-space limit"
  make_corpus "$work/in" 320 240 5 150
  compare_pool_with_one_thread "$work/out" "$work/in" bash -c 'ulimit -v 600000 && exec "$@"' limit --
  [ "$(cat "$work/one.status")" = 0 ] || fail "one thread failed under the limit: $(cat "$work/one.err")"
  ;;
disk-space)
  need_root "a tmpfs mount"
  make_corpus "$work/in" 400 300 6 60
  mount_output() {
    mount -t tmpfs -o "size=$output_mount,mode=777" quillmere-test "$1" || skip "tmpfs cannot be mounted here"
    cleanups+=("umount -l $1")
  }
  for output_mount in 2m 3m; do
    compare_pool_with_one_thread "$work/small-$output_mount" "$work/in"
    grep -q "No space left on device" "$work/one.err" || fail "the job did not run out of space: $(cat "$work/one.err")"
  done
  ;;
no-proc)
  [ "$sanitized" = 1 ] && skip "a sanitizer's run-time needs /proc"
  need_root "a mount namespace"
  make_corpus "$work/in" 200 150 5 60
  without_proc=(unshare -m bash -c 'umount -l /proc && exec "$@"' no-proc)
  "${without_proc[@]}" true 2>/dev/null || skip "/proc cannot be unmounted in a mount namespace here"
  mkdir -p "$work/fresh"
  "$tool" --threads 1 "$work/in" "$work/fresh" >/dev/null
  compare_pool_with_one_thread "$work/out" "$work/in" "${without_proc[@]}" --
  [ "$(cat "$work/one.status")" = 0 ] || fail "the job failed without /proc: $(cat "$work/one.err")"
  diff -r "$work/fresh" "$work/out/pool" >/dev/null || fail "outputs written without /proc differ"
  # Again over the outputs of the first runs, which are replaced.
  for kind in pool one; do
    threads=()
    [ "$kind" = one ] && threads=(--threads 1)
    "${without_proc[@]}" "$tool" "${threads[@]}" --quality 50 "$work/in" "$work/out/$kind" >/dev/null ||
      fail "a re-run failed without /proc"
    [ "$(temporaries_in "$work/out/$kind")" = 0 ] || fail "a temporary file stayed"
  done
  diff -r "$work/out/pool" "$work/out/one" >/dev/null || fail "replaced outputs differ"
  echo "no /proc: new and replaced outputs alike"
  ;;
threads)
  # No process limit holds for root, so the jobs run as nobody, whose processes and threads the
  # limit counts: 2 leaves the job's worker no encoder thread, 4 leaves it two (a sanitizer's
  # run-time may have a thread of its own).
  need_root "running as another user"
  command -v setpriv >/dev/null || fail "setpriv is missing"
  make_corpus "$work/in" 200 150 5 60
  chmod -R a+rX "$work/in"
  mkdir -p "$work/out"
  chmod 777 "$work/out"
  for limit in $((2 + sanitized)) $((4 + sanitized)); do
    compare_pool_with_one_thread "$work/out" "$work/in" \
      bash -c "ulimit -u $limit && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"\$@\"" limit --
    [ "$(cat "$work/one.status")" = 0 ] || fail "one thread failed under $limit threads: $(cat "$work/one.err")"
  done
  ;;
sigkill)
  # A re-run over existing outputs, killed at random moments: at most one hidden temporary file,
  # and every output either as the first run wrote it or as the re-run writes it.
  make_corpus "$work/in" 400 300 6 120
  mkdir -p "$work/first" "$work/second" "$work/out"
  "$tool" --threads 1 "$work/in" "$work/first" >/dev/null
  "$tool" --threads 1 --quality 70 "$work/in" "$work/second" >/dev/null
  start=$(date +%s%N)
  "$tool" --quality 70 "$work/in" "$work/out" >/dev/null
  run_ms=$((($(date +%s%N) - start) / 1000000))
  for attempt in $(seq 1 20); do
    rm -rf "$work/out"
    cp -r "$work/first" "$work/out"
    delay_ms=$((RANDOM % (run_ms + 1)))
    "$tool" --quality 70 "$work/in" "$work/out" >/dev/null &
    pid=$!
    sleep "$(printf '0.%03d' "$delay_ms")"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    left=$(temporaries_in "$work/out")
    [ "$left" -le 1 ] || fail "killed after $delay_ms ms: $left temporary files stayed"
    for name in "$work/first"/*.jpg; do
      base=$(basename "$name")
      cmp -s "$name" "$work/out/$base" || cmp -s "$work/second/$base" "$work/out/$base" ||
        fail "killed after $delay_ms ms: $base is neither the old nor the new output"
    done
  done
  echo "20 kills within a run of $run_ms ms: at most one temporary file, every output whole"
  ;;
power-cut-ext4)
  power_cut ext4 64M
  ;;
power-cut-xfs)
  power_cut xfs 320M
  ;;
peak-memory)
  # Pictures of 12000 x 8000 under the budget of a 1 GiB limit, which is smaller than one such
  # picture: they run one at a time, and the job's peak stays that of one thread.
  [ "$sanitized" = 1 ] && skip "a sanitizer's allocator is not the one whose memory is measured"
  mkdir -p "$work/big" "$work/three" "$work/out-one" "$work/out-pool"
  python3 - "$work/big/p0.bmp" <<'EOF'
import struct, sys
width, height = 12000, 8000
row_bytes = width * 3
header = struct.pack('<2sIHHI', b'BM', 54 + row_bytes * height, 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0)
rows = [bytes((x * 7 + y * 3 + c * 50) % 256 for x in range(width) for c in range(3)) for y in range(16)]
with open(sys.argv[1], 'wb') as out:
    out.write(header + info)
    for y in range(height):
        out.write(rows[y % 16])
EOF
  for i in $(seq 1 29); do ln "$work/big/p0.bmp" "$work/big/p$i.bmp"; done
  for i in 0 1 2; do ln "$work/big/p$i.bmp" "$work/three/p$i.bmp"; done
  peak() {
    python3 -c 'import resource, subprocess, sys
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if status == 0 else -1)' "$@"
  }
  one=$(peak "$tool" --threads 1 --memory-limit-mib 1024 "$work/three" "$work/out-one")
  pool=$(peak "$tool" --memory-limit-mib 1024 "$work/big" "$work/out-pool")
  [ "$one" -gt 0 ] && [ "$pool" -gt 0 ] || fail "a job failed"
  echo "peak resident memory: 30 files on every processor $pool KiB, one thread $one KiB"
  [ "$pool" -le $((one + one / 20)) ] || fail "the pool's peak is more than 5 % above one thread's"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
