#!/usr/bin/env bash
# A job on every processor against the same job on one thread, under the limits a user's
# machine may set, and what a job leaves on the disk when the process or the machine stops.
#
# Usage: job_limits_test.sh CONVERT_JOB SANITIZED CASE [FILE_CALLS_LIBRARY]
#   CASE is one of: descriptors, address-space, disk-space, no-proc, threads, sigkill,
#   power-cut-ext4, power-cut-xfs, exfat, exfat-sigkill, peak-memory
#   SANITIZED is 1 for an AddressSanitizer or ThreadSanitizer build.
#   FILE_CALLS_LIBRARY is the preload library that makes unnamed temporary files fail
#   (QUILLMERE_CALLS_NO_TMPFILE=1), so that the power cuts also try the path of file systems
#   without them; without it that part is skipped, and says so.
# Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
#
# Each case converts a corpus written by ImageMagick, both ways, and checks that the two runs
# end alike: the same exit status, the same standard output and error (output paths aside) and
# the same outputs byte for byte.
#
# Every mount and loop device of a run lies under its work directory /tmp/quillmere-limits.*
# (a loop device by its image file), and clean-up finds them on the system rather than in a
# list, so that what was set up in a subshell is released as well. A run that was killed
# before it could clean up (a timeout, SIGKILL) is released by the next run: its directory
# names the process that made it, and a directory whose process is gone is released at start.
set -euo pipefail

tool=$1
sanitized=$2
case_name=$3
file_calls=${4:-}

limits_prefix=/tmp/quillmere-limits.
# A work directory of a run before this one wrote owner files counts as abandoned only when it
# has not changed for this long, so that no running case loses its mounts.
unowned_age_minutes=60

# The process id and start time (in clock ticks after boot) of process pid, as one word.
process_identity() {
  local stat
  [ -n "$1" ] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The fields after the command name, which may hold spaces; the start time is the 20th.
  stat=${stat##*) }
  echo "$1:$(echo "$stat" | cut -d' ' -f20)"
}

mounts_under() {
  findmnt -rn -o TARGET | awk -v prefix="$1/" 'index($0, prefix) == 1' | sort -r
}

loops_under() {
  losetup -ln -O NAME,BACK-FILE | awk -v prefix="$1/" 'index($2, prefix) == 1 { print $1 }'
}

# Unmounts every file system under dir and detaches every loop device whose image is under it.
# A loop device still in use is marked to detach itself when its last user goes, and a file
# system holds the images of the loop devices on it, so a few rounds release a stack of them
# from the top down; what a process still holds is at last detached lazily.
release_under() {
  local dir=$1 target device _
  for _ in 1 2 3 4 5; do
    while read -r target; do umount "$target" 2>/dev/null || true; done < <(mounts_under "$dir")
    while read -r device; do losetup -d "$device" 2>/dev/null || true; done < <(loops_under "$dir")
    [ -z "$(mounts_under "$dir")$(loops_under "$dir")" ] && return 0
    sleep 0.2
  done
  while read -r target; do umount -l "$target" 2>/dev/null || true; done < <(mounts_under "$dir")
  while read -r device; do losetup -d "$device" 2>/dev/null || true; done < <(loops_under "$dir")
  [ -z "$(mounts_under "$dir")" ]
}

# Whether the run that made dir may still be running.
run_alive() {
  local dir=$1 owner
  if [ -f "$dir/owner" ]; then
    # Written whole by a rename, so never seen half-written; an empty one is a run's own.
    owner=$(cat "$dir/owner")
    [ -z "$owner" ] || [ "$(process_identity "${owner%%:*}" || true)" = "$owner" ]
  else
    [ -n "$(find "$dir" -maxdepth 0 -mmin -"$unowned_age_minutes")" ]
  fi
}

release_abandoned_runs() {
  local dir
  [ "$(id -u)" -eq 0 ] || return 0
  for dir in "$limits_prefix"*; do
    [ -d "$dir" ] && [ "$dir" != "$work" ] || continue
    run_alive "$dir" && continue
    echo "releasing what an earlier run left in $dir"
    release_under "$dir" && rm -rf --one-file-system "$dir"
  done
}

cleanup() {
  set +e
  local pids
  pids=$(jobs -p)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  wait 2>/dev/null
  if [ "$(id -u)" -eq 0 ]; then
    release_under "$work" || echo "warning: a file system under $work is still in use" >&2
  fi
  rm -rf --one-file-system "$work"
}

work=$(mktemp -d "${limits_prefix}XXXXXX")
chmod 755 "$work"
process_identity $$ >"$work/owner.new" && mv "$work/owner.new" "$work/owner"
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
release_abandoned_runs

# The moments of the kills and power cuts come from a generator of the script's own, seeded
# from QUILLMERE_LIMITS_SEED where it is set, else from the clock, and the seed is printed, so
# that a failing run can be made again. (Bash reseeds RANDOM in every subshell, so a seed given
# to it would not repeat the moments.)
seed=${QUILLMERE_LIMITS_SEED:-$(($(date +%s%N) % 2147483648))}
echo "seed: $seed (QUILLMERE_LIMITS_SEED=$seed makes the same moments again)"
random_state=$seed

fail() { echo "FAILED: $* (seed $seed)" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
need_root() { [ "$(id -u)" -eq 0 ] || skip "$case_name needs root ($1)"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Sets random to a number from 0 to $1 - 1 (a linear congruential generator of 31 bits, its
# 23 high bits used). In the script's own shell, never in a subshell, so that it moves on.
next_random() {
  random_state=$(((random_state * 1103515245 + 12345) % 2147483648))
  random=$(((random_state >> 8) % $1))
}
# Sleeps ms milliseconds; 0 or less returns at once.
sleep_ms() {
  [ "$1" -gt 0 ] || return 0
  sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"
}

# Pictures at least this wide are drawn at a quarter of their size and enlarged: the fractal
# takes seconds at full size.
large_width=1200
enlargement=4

# count distinct pictures of width x height, spread over three directories as files names,
# copied so that the corpus holds `copies` files in all.
make_corpus() {
  local dir=$1 width=$2 height=$3 distinct=$4 copies=$5 i
  mkdir -p "$dir/a" "$dir/b/c" "$dir/d"
  for ((i = 0; i < distinct; i++)); do
    make_picture "$work/picture$i.bmp" "$((width + i * 8))" "$((height + i * 6))" "$((i + 1))"
  done
  local sub=(a b/c d)
  for ((i = 0; i < copies; i++)); do
    cp "$work/picture$((i % distinct)).bmp" "$dir/${sub[i % 3]}/p$i.bmp"
  done
}

make_picture() {
  local path=$1 width=$2 height=$3 seed=$4
  if [ "$width" -ge "$large_width" ]; then
    convert -size "$((width / enlargement))x$((height / enlargement))" -seed "$seed" plasma:fractal \
      -resize "${width}x${height}!" -type TrueColor "BMP3:$path"
  else
    convert -size "${width}x${height}" -seed "$seed" plasma:fractal -type TrueColor "BMP3:$path"
  fi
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

# Set to make every output directory of compare_pool_with_one_thread a file system of its own,
# mounted by mount_output DIR.
output_mount=""
# Options of the pool's run alone (say, a number of threads); by default it has one per processor.
pool_options=()
# Set to the seconds after which `timeout` ends a run: a run that it ended hung.
hang_seconds=""

# The pool and one thread, each into a fresh output directory under $outroot, both started
# through the command in front (a limit, a namespace); extra options for both runs follow "--".
run_pool_and_one_thread() {
  local outroot=$1 in=$2
  shift 2
  local front=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do front+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local options=("$@") kind status
  for kind in pool one; do
    rm -rf "${outroot:?}/$kind"
    mkdir -p -m 777 "$outroot/$kind"
    [ -n "$output_mount" ] && mount_output "$outroot/$kind"
    local threads=("${pool_options[@]}")
    [ "$kind" = one ] && threads=(--threads 1)
    local timed=()
    [ -n "$hang_seconds" ] && timed=(timeout -k 5 "$hang_seconds")
    run_tool "$kind" "$outroot/$kind" "${front[@]}" "${timed[@]}" "$tool" "${threads[@]}" "${options[@]}" \
      "$in" "$outroot/$kind"
    status=$(cat "$work/$kind.status")
    if [ -n "$hang_seconds" ] && { [ "$status" = 124 ] || [ "$status" = 137 ]; }; then
      fail "the job ($kind: ${threads[*]} ${options[*]}) did not end within $hang_seconds s: it hangs" \
        "after $(wc -l <"$work/$kind.out") lines of progress, $(find "$outroot/$kind" -name '*.jpg' | wc -l) outputs"
    fi
  done
}

# Empty when the last run_pool_and_one_thread ended alike both ways, else what differs.
pool_difference() {
  local outroot=$1 part
  for part in status out err; do
    if ! cmp -s "$work/pool.$part" "$work/one.$part"; then
      echo "the pool and one thread differ in their $part: pool $(head -c 300 "$work/pool.$part")," \
        "one thread $(head -c 300 "$work/one.$part")"
      return
    fi
  done
  diff -r "$outroot/pool" "$outroot/one" >/dev/null || echo "the pool's outputs differ from one thread's"
}

compare_pool_with_one_thread() {
  local outroot=$1 difference
  run_pool_and_one_thread "$@"
  difference=$(pool_difference "$outroot")
  [ -z "$difference" ] || fail "$difference"
  echo "alike: status $(cat "$work/one.status"), $(find "$outroot/one" -name '*.jpg' | wc -l) outputs," \
    "$(head -c 200 "$work/one.err")"
}

temporaries_in() { find "$1" -maxdepth 1 -name '.quillmere-*.tmp' | wc -l; }

need_loop_devices() {
  need_root "loop devices and mounts"
  [ -e /dev/loop-control ] || skip "no loop device can be had here (no /dev/loop-control)"
}

# exFAT through FUSE on a loop device, mounted at dir: a file system without unnamed files.
exfat_size=256M
exfat_count=0
need_exfat() {
  need_loop_devices
  [ -c /dev/fuse ] || skip "no /dev/fuse: a FUSE file system cannot be mounted here"
  command -v mkfs.exfat >/dev/null || fail "mkfs.exfat is missing: the set-up installs exfatprogs"
  command -v mount.exfat-fuse >/dev/null || fail "mount.exfat-fuse is missing: the set-up installs exfat-fuse"
}
mount_exfat() {
  local dir=$1 device image
  exfat_count=$((exfat_count + 1))
  image=$work/exfat-$exfat_count.img
  truncate -s "$exfat_size" "$image"
  mkfs.exfat "$image" >/dev/null || fail "mkfs.exfat failed"
  device=$(losetup -f --show "$image") || skip "no loop device can be had here"
  mount.exfat-fuse "$device" "$dir" >/dev/null 2>&1 || skip "exFAT cannot be mounted through FUSE here"
}

# Writes a file list of one large picture first, then `count` pictures of width x height in a
# directory after it, in the order the directory search delivers them (which on most file
# systems follows a hash of the names, hence the renaming until the large one comes first).
make_large_first_corpus() {
  local dir=$1 large=$2 width=$3 height=$4 count=$5 attempt i
  mkdir -p "$dir/rest0"
  make_picture "$dir/0-large.bmp" "${large%x*}" "${large#*x}" 1
  for i in 0 1 2; do make_picture "$work/small$i.bmp" "$width" "$height" "$((i + 2))"; done
  for ((i = 0; i < count; i++)); do cp "$work/small$((i % 3)).bmp" "$dir/rest0/p$i.bmp"; done
  for attempt in $(seq 1 40); do
    [ "$(ls -U "$dir" | head -n 1)" = "$((attempt - 1))-large.bmp" ] && return 0
    mv "$dir/$((attempt - 1))-large.bmp" "$dir/$attempt-large.bmp"
    mv "$dir/rest$((attempt - 1))" "$dir/rest$attempt"
  done
  fail "the large picture never came first in the directory search"
}

# Power cuts. The file system under test lives in an image file inside a container, an XFS file
# system with reflinks on a loop device of its own, and the loop device under test writes
# straight to that image (direct I/O), so the image holds what reached the disk. A cut is a
# `cp --reflink=always` of the image: the clone waits for the direct writes in flight and shares
# the image's blocks as they stand, one moment of the disk however long the job goes on
# writing. Each copy is mounted after the job (its journal replayed) and checked.
container_size=2G
make_container() {
  need_loop_devices
  command -v mkfs.xfs >/dev/null || fail "mkfs.xfs is missing: the set-up installs xfsprogs"
  truncate -s "$container_size" "$work/container.img"
  mkfs.xfs -q -m reflink=1 "$work/container.img" >/dev/null 2>&1 || fail "mkfs.xfs with reflinks failed"
  local device
  device=$(losetup -f --show "$work/container.img") || skip "no loop device can be had here"
  container=$work/container
  mkdir -p "$container"
  mount "$device" "$container" || skip "an XFS image cannot be mounted here"
  truncate -s 1M "$container/probe"
  cp --reflink=always "$container/probe" "$container/probe-copy" 2>/dev/null ||
    skip "cp --reflink=always does not work on XFS here, so the disk cannot be copied at one moment"
  rm -f "$container/probe" "$container/probe-copy"
}

# A file system of type in the container, its loop device writing straight to its image;
# sets image and mount_point.
loop_file_system() {
  local type=$1 size=$2 device
  command -v "mkfs.$type" >/dev/null || fail "mkfs.$type is missing: the set-up installs it"
  image=$container/$type.img
  truncate -s "$size" "$image"
  "mkfs.$type" -q "$image" >/dev/null 2>&1 || fail "mkfs.$type failed"
  device=$(losetup --direct-io=on -f --show "$image") || skip "no loop device can be had here"
  [ "$(losetup -n -O DIO "$device" | tr -d ' ')" = 1 ] ||
    fail "the loop device of the $type image does not write straight to it (direct I/O)"
  mount_point=$work/mnt
  mkdir -p "$mount_point"
  mount "$device" "$mount_point" || skip "the $type image cannot be mounted here"
}

# Cuts the power: the disk as it is now, in $container/cut-NAME.img.
cut_power() {
  cp --reflink=always "$image" "$container/cut-$1.img" || fail "the image cannot be cloned"
}

# Runs the job `command...` in the background, cuts the power at `count` random moments within
# the first ms milliseconds (a moment the job has outlived is a cut after done), then once
# right after it ended. Appends to cuts one "NAME MS before|after" per cut, MS the moment the
# copy began and "before" when the job had not said "done" by then.
job_with_cuts() {
  local label=$1 ms=$2 count=$3
  shift 3
  local moments=() i start pid moment when at
  for ((i = 0; i < count; i++)); do
    next_random "$((ms + 1))"
    moments+=("$random")
  done
  [ "$count" -eq 0 ] || mapfile -t moments < <(printf '%s\n' "${moments[@]}" | sort -n)
  i=0
  start=$(now_ms)
  "$@" >"$work/$label.out" 2>"$work/$label.err" &
  pid=$!
  for moment in "${moments[@]}"; do
    sleep_ms "$((start + moment - $(now_ms)))"
    when=before
    grep -qx "done" "$work/$label.out" && when=after
    at=$(($(now_ms) - start))
    cut_power "$label-$i"
    cuts+=("$label-$i $at $when")
    i=$((i + 1))
  done
  wait "$pid" || fail "$label: the job failed: $(cat "$work/$label.err")"
  grep -qx "done" "$work/$label.out" || fail "$label: the job did not say done"
  at=$(($(now_ms) - start))
  cut_power "$label-done"
  cuts+=("$label-done $at after")
}

# Mounts the cut's copy at $work/cut (its journal replayed) and checks each output in the
# directory out of it: the same bytes as in new; or, before done, absent where old holds none,
# or the same bytes as in old. Prints what it found, then releases the copy.
check_cut() {
  local type=$1 name=$2 ms=$3 when=$4 old=$5 new=$6 out=$7
  local copy=$container/cut-$name.img cut=$work/cut device file base
  local absent=0 kept=0 fresh=0
  device=$(losetup -f --show "$copy") || fail "no loop device for the copy"
  mkdir -p "$cut"
  local options=()
  [ "$type" = xfs ] && options=(-o nouuid)
  mount "${options[@]}" "$device" "$cut" || fail "$name: the copy cannot be mounted"
  local moment="$name, cut $ms ms after the start, $when done"
  for file in "$new"/*.jpg; do
    base=$(basename "$file")
    if [ ! -e "$cut/$out/$base" ]; then
      [ "$when" = before ] || fail "$moment: $base is missing"
      [ -n "$old" ] && fail "$moment: $base is missing, and it existed before the job"
      absent=$((absent + 1))
    elif cmp -s "$file" "$cut/$out/$base"; then
      fresh=$((fresh + 1))
    elif [ "$when" = before ] && [ -n "$old" ] && cmp -s "$old/$base" "$cut/$out/$base"; then
      kept=$((kept + 1))
    else
      fail "$moment: $base is neither old nor whole and new ($(stat -c %s "$cut/$out/$base") bytes)"
    fi
  done
  echo "$moment: $absent absent, $kept old, $fresh new, $(temporaries_in "$cut/$out") temporary files"
  umount "$cut"
  losetup -d "$device"
  rm -f "$copy"
}

# cuts_per_job random cuts during each job, and one after it: a job into an empty directory,
# then a re-run at other settings over its outputs. prefix... is put in front of the tool; label
# names the outputs' directory.
cuts_per_job=6
power_cut_jobs() {
  local type=$1 label=$2
  shift 2
  local out=out-$label cut name ms when start new_ms over_ms
  mkdir -p "$mount_point/$out"
  sync -f "$mount_point"
  # How long each job lasts here, for the moments of the cuts.
  start=$(now_ms)
  "$@" "$tool" --quality 100 "$work/in" "$mount_point/$out" >/dev/null || fail "$label: the job failed"
  new_ms=$(($(now_ms) - start))
  start=$(now_ms)
  "$@" "$tool" --quality 60 "$work/in" "$mount_point/$out" >/dev/null || fail "$label: the re-run failed"
  over_ms=$(($(now_ms) - start))
  rm -f "$mount_point/$out"/*.jpg
  sync -f "$mount_point"
  cuts=()
  job_with_cuts "$label-new" "$new_ms" "$cuts_per_job" "$@" "$tool" --quality 100 "$work/in" "$mount_point/$out"
  job_with_cuts "$label-over" "$over_ms" "$cuts_per_job" "$@" "$tool" --quality 60 "$work/in" "$mount_point/$out"
  echo "$label: a job of about $new_ms ms, a re-run of about $over_ms ms"
  for cut in "${cuts[@]}"; do
    read -r name ms when <<<"$cut"
    case "$name" in
    *-new-*) check_cut "$type" "$name" "$ms" "$when" "" "$work/expected-100" "$out" ;;
    *) check_cut "$type" "$name" "$ms" "$when" "$work/expected-100" "$work/expected-60" "$out" ;;
    esac
  done
}

power_cut() {
  local type=$1 size=$2
  make_container
  loop_file_system "$type" "$size"
  make_corpus "$work/in" 400 300 6 120
  mkdir -p "$work/expected-100" "$work/expected-60"
  "$tool" --threads 1 --quality 100 "$work/in" "$work/expected-100" >/dev/null
  "$tool" --threads 1 --quality 60 "$work/in" "$work/expected-60" >/dev/null
  power_cut_jobs "$type" unnamed
  if [ "$sanitized" = 1 ]; then
    echo "the path without unnamed files is skipped: a preload library cannot run beside a sanitizer"
  elif [ -z "$file_calls" ]; then
    echo "the path without unnamed files is skipped: no preload library that makes them fail was given"
  else
    [ -f "$file_calls" ] || fail "the preload library $file_calls is missing"
    local preload=(env LD_PRELOAD="$file_calls" QUILLMERE_CALLS_NO_TMPFILE=1)
    [ -z "$("${preload[@]}" true 2>&1)" ] || fail "the preload library cannot be loaded: $("${preload[@]}" true 2>&1)"
    power_cut_jobs "$type" named "${preload[@]}"
  fi
}

case "$case_name" in
descriptors)
  # Each prepared file may hold a descriptor, and so may each output that waits for its group's
  # sync; one thread needs only a few. The lowest limits leave the job a descriptor or two
  # beside its own, where a file prepared while an output waits fails for want of one: it is
  # converted again once the outputs before it have their names, on one thread as on the pool.
  make_corpus "$work/in" 120 90 5 150
  limits=(5 6 7 8 9 10 12 16 24 64)
  # A sanitizer's run-time needs descriptors of its own (UndefinedBehaviorSanitizer reads memory
  # through a pipe), and reports faults that are not there without them.
  [ "$sanitized" = 1 ] && limits=(16 24 64)
  ended() { echo "status $(cat "$work/$1.status"), outputs $(find "$work/out/$1" -name '*.jpg' | wc -l)"; }
  printf '%-8s %-24s %s\n' "limit" "pool" "one thread"
  for limit in "${limits[@]}"; do
    run_pool_and_one_thread "$work/out" "$work/in" bash -c "ulimit -n $limit && exec \"\$@\"" limit --
    printf '%-8s %-24s %s\n' "$limit" "$(ended pool)" "$(ended one)"
    difference=$(pool_difference "$work/out")
    [ -z "$difference" ] || fail "under $limit open files $difference"
    # The table reaches from a limit the job fails under to one it converts everything under.
    [ "$limit" != 5 ] || [ "$(cat "$work/one.status")" != 0 ] ||
      fail "one thread converts under $limit open files: the table has no edge"
  done
  [ "$(cat "$work/one.status")" = 0 ] || fail "one thread failed under $limit open files: $(cat "$work/one.err")"
  ;;
address-space)
  # Sixteen pictures of about 13 MB of rows. The least address space one thread converts them in, found
  # by bisection, then limits around it: at each the pool must end as one thread does. Just below
  # it a file fails beside the memory a failed try freed, and both convert it again without: a
  # difference there lies within a few hundred KiB, so the limits below go down in small steps.
  [ "$sanitized" = 1 ] && skip "a sanitizer's shadow memory does not fit an address-space limit"
  make_corpus "$work/in" 2400 1800 3 16
  under_limit() { bash -c "ulimit -v $1 && exec \"\$@\"" limit "${@:2}"; }
  one_thread_converts() {
    rm -rf "$work/probe"
    mkdir "$work/probe"
    under_limit "$1" "$tool" --threads 1 "$work/in" "$work/probe" >/dev/null 2>&1
  }
  low_kib=32768
  high_kib=131072
  one_thread_converts "$high_kib" || fail "one thread fails even under $high_kib KiB"
  one_thread_converts "$low_kib" && fail "one thread converts even under $low_kib KiB: the search has no edge"
  runs=2
  step_kib=32
  while [ $((high_kib - low_kib)) -gt $((step_kib / 2)) ]; do
    middle=$(((low_kib + high_kib) / 2))
    if one_thread_converts "$middle"; then high_kib=$middle; else low_kib=$middle; fi
    runs=$((runs + 1))
  done
  minimum_kib=$high_kib
  echo "one thread needs $minimum_kib KiB of address space (found in $runs runs)"
  printf '%-22s %-22s %-22s %s\n' "limit" "pool" "one thread" "alike"
  differing=0
  # Each limit as "KIB KiB (OFFSET)".
  limits=()
  for ((below = 16 * step_kib; below > 0; below -= step_kib)); do
    limits+=("$((minimum_kib - below)) KiB (-$below KiB)")
  done
  for percent in 2 5 10 25 50 100; do
    limits+=("$((minimum_kib * (100 + percent) / 100)) KiB (+$percent %)")
  done
  outputs() { find "$work/out/$1" -name '*.jpg' | wc -l; }
  for limit in "${limits[@]}"; do
    limit_kib=${limit%% *}
    run_pool_and_one_thread "$work/out" "$work/in" under_limit "$limit_kib" --
    difference=$(pool_difference "$work/out")
    [ -z "$difference" ] || difference="no: $difference; the pool said: $(head -n 1 "$work/pool.err" | sed "s|$work/||")"
    printf '%-22s %-22s %-22s %s\n' "$limit" "status $(cat "$work/pool.status"), outputs $(outputs pool)" \
      "status $(cat "$work/one.status"), outputs $(outputs one)" "${difference:-yes}"
    [ -z "$difference" ] || differing=$((differing + 1))
    [ "$limit_kib" -lt $((minimum_kib * 110 / 100)) ] || [ "$(cat "$work/one.status")" = 0 ] ||
      fail "one thread failed under $limit, 10 % or more above its minimum: $(cat "$work/one.err")"
  done
  [ "$differing" = 0 ] || fail "the pool ended otherwise than one thread under $differing of the limits"
  ;;
disk-space)
  need_root "a tmpfs mount"
  make_corpus "$work/in" 400 300 6 60
  mount_output() {
    mount -t tmpfs -o "size=$output_mount,mode=777" quillmere-test "$1" || skip "tmpfs cannot be mounted here"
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
  # No process limit holds for root, so the jobs run as a user of their own, whose processes and
  # threads the limit counts: 2 leaves the job's worker no encoder thread, 4 leaves it two (a
  # sanitizer's run-time may have a thread of its own). The limit counts every process of that
  # user, so it is one that nothing else runs as: not nobody, whom other tests run as.
  need_root "running as another user"
  job_uid=$((3000000000 + $$))
  command -v setpriv >/dev/null || fail "setpriv is missing"
  make_corpus "$work/in" 200 150 5 60
  chmod -R a+rX "$work/in"
  mkdir -p "$work/out"
  chmod 777 "$work/out"
  for limit in $((2 + sanitized)) $((4 + sanitized)); do
    compare_pool_with_one_thread "$work/out" "$work/in" \
      bash -c "ulimit -u $limit && exec setpriv --reuid=$job_uid --regid=$job_uid --clear-groups \"\$@\"" limit --
    [ "$(cat "$work/one.status")" = 0 ] || fail "one thread failed under $limit threads: $(cat "$work/one.err")"
  done
  # Without a thread to spare the job says why it went alone, when asked. (Where a sanitizer's
  # run-time may or may not take a thread, the job may still have one encoder thread.)
  [ "$sanitized" = 1 ] && exit 0
  rm -rf "$work/out"/*
  said=$(bash -c "ulimit -u $((2 + sanitized)) && exec setpriv --reuid=$job_uid --regid=$job_uid --clear-groups \"\$@\"" limit \
    "$tool" --verbose "$work/in" "$work/out" 2>&1 >/dev/null)
  grep -q "^one thread: .*Resource temporarily unavailable" <<<"$said" || fail "the job did not say why it went alone: $said"
  # Without a thread for the job's worker the job cannot start: a failure of no source, on a
  # line of its own.
  compare_pool_with_one_thread "$work/out" "$work/in" \
    bash -c "ulimit -u 1 && exec setpriv --reuid=$job_uid --regid=$job_uid --clear-groups \"\$@\"" limit --
  [ "$(cat "$work/one.status")" = 1 ] || fail "the job started without a thread to spare: $(cat "$work/one.err")"
  grep -qx "job failed: .*Resource temporarily unavailable" "$work/one.err" && [ "$(wc -l <"$work/one.err")" = 1 ] ||
    fail "the job that could not start did not say so on a line of its own: $(cat "$work/one.err")"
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
    next_random "$((run_ms + 1))"
    delay_ms=$random
    "$tool" --quality 70 "$work/in" "$work/out" >/dev/null &
    pid=$!
    sleep_ms "$delay_ms"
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
exfat)
  # A large picture first, then many of 1920 x 1080, under a budget that holds few of them, onto
  # a file system where each output waits in memory until its turn; a job that waits for ever
  # is a failure.
  need_exfat
  make_large_first_corpus "$work/in" 6000x4000 1920 1080 30
  output_mount=exfat
  mount_output() { mount_exfat "$1"; }
  pool_options=(--threads 4)
  # A guard: the job's threads run at the lowest priority, so on processors busy with other
  # work one run took well over two minutes here without hanging. Both runs and the corpus
  # still fit in the time CTest gives the test, so that a hang is told as one.
  hang_seconds=300
  compare_pool_with_one_thread "$work/out" "$work/in" -- --memory-limit-mib 150
  [ "$(cat "$work/one.status")" = 0 ] || fail "one thread failed onto exFAT: $(cat "$work/one.err")"
  ;;
exfat-sigkill)
  # Re-runs killed at random moments onto exFAT, where each output is written under a hidden
  # name and renamed, then one run to the end: it leaves no temporary file of the earlier runs,
  # and every output whole.
  need_exfat
  make_corpus "$work/in" 400 300 6 90
  mkdir -p "$work/first" "$work/second" "$work/out"
  "$tool" --threads 1 "$work/in" "$work/first" >/dev/null
  "$tool" --threads 1 --quality 70 "$work/in" "$work/second" >/dev/null
  mount_exfat "$work/out"
  start=$(now_ms)
  "$tool" "$work/in" "$work/out" >/dev/null || fail "the first job onto exFAT failed"
  run_ms=$(($(now_ms) - start))
  kills=10
  left=0
  for attempt in $(seq 1 "$kills"); do
    next_random "$((run_ms + 1))"
    delay_ms=$random
    "$tool" --quality 70 "$work/in" "$work/out" >/dev/null &
    pid=$!
    sleep_ms "$delay_ms"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for name in "$work/first"/*.jpg; do
      base=$(basename "$name")
      cmp -s "$name" "$work/out/$base" || cmp -s "$work/second/$base" "$work/out/$base" ||
        fail "killed after $delay_ms ms: $base is neither the old nor the new output"
    done
    left=$(temporaries_in "$work/out")
  done
  echo "$kills kills within a run of $run_ms ms: every output old or new, $left temporary files after the last"
  "$tool" --quality 70 "$work/in" "$work/out" >/dev/null || fail "the full run onto exFAT failed"
  left=$(temporaries_in "$work/out")
  [ "$left" = 0 ] || fail "after a full run, $left temporary files of the killed runs stay in the output directory"
  diff -r "$work/second" "$work/out" >/dev/null || fail "after a full run the outputs differ from one thread's"
  echo "after a full run: no temporary file, every output whole"
  ;;
peak-memory)
  # Pictures of 6000 x 4000 under the budget of a 256 MiB limit, which is smaller than one such
  # picture: they run one at a time, and the job's peak stays that of one thread.
  [ "$sanitized" = 1 ] && skip "a sanitizer's allocator is not the one whose memory is measured"
  mkdir -p "$work/big" "$work/three" "$work/out-one" "$work/out-pool"
  python3 - "$work/big/p0.bmp" <<'EOF'
import struct, sys
width, height = 6000, 4000
row_bytes = width * 3
header = struct.pack('<2sIHHI', b'BM', 54 + row_bytes * height, 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0)
rows = [bytes((x * 7 + y * 3 + c * 50) % 256 for x in range(width) for c in range(3)) for y in range(16)]
with open(sys.argv[1], 'wb') as out:
    out.write(header + info)
    for y in range(height):
        out.write(rows[y % 16])
EOF
  for i in $(seq 1 11); do ln "$work/big/p0.bmp" "$work/big/p$i.bmp"; done
  for i in 0 1 2; do ln "$work/big/p$i.bmp" "$work/three/p$i.bmp"; done
  peak() {
    python3 -c 'import resource, subprocess, sys
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if status == 0 else -1)' "$@"
  }
  one=$(peak "$tool" --threads 1 --memory-limit-mib 256 "$work/three" "$work/out-one")
  pool=$(peak "$tool" --memory-limit-mib 256 "$work/big" "$work/out-pool")
  [ "$one" -gt 0 ] && [ "$pool" -gt 0 ] || fail "a job failed"
  echo "peak resident memory: 12 files on every processor $pool KiB, one thread $one KiB"
  [ "$pool" -le $((one + one / 20)) ] || fail "the pool's peak is more than 5 % above one thread's"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "passed: $case_name"
