#!/usr/bin/env bash
# Builds the BMP reader's fuzz target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for the given number of seconds on a seed corpus of the test fixtures (and the
# BMP conformance suite when it is beside the checkout), with a few seeds larger than the file
# reader's 64 KiB read-ahead buffer, so that its direct and row reads are fuzzed too. Fails on
# any finding; findings are kept in tests/fuzz/findings/ and become fixtures.
# Usage: bash scripts/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/llvm.sh
seconds=${1:?usage: scripts/fuzz.sh SECONDS}

bash scripts/setup.sh --fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
mkdir -p "$corpus" tests/fuzz/findings
find tests/data/bmp -name '*.bmp' -size +0 -exec cp {} "$corpus/" \;
# Larger than the read-ahead buffer: rows that straddle its end, and rows read with readv.
convert -size 301x97 gradient:red-blue -type TrueColor BMP3:"$corpus/large-rgb24.bmp"
convert -size 299x77 plasma:fractal -seed 7 BMP3:"$corpus/large-rgb24-plasma.bmp"
convert -size 257x131 gradient:green-yellow -alpha set -channel A -evaluate set 50% BMP:"$corpus/large-rgb32.bmp"
# Embedded JPEG and PNG streams larger than the buffer: a 40-byte header, compression 4 or 5.
le32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
embed() {  # WIDTH HEIGHT COMPRESSION STREAM OUTPUT
  local size; size=$(stat -c %s "$4")
  { printf 'BM'; le32 $((54 + size)); le32 0; le32 54; le32 40; le32 "$1"; le32 "$2"; printf '\x01\x00\x00\x00'
    le32 "$3"; le32 "$size"; le32 2835; le32 2835; le32 0; le32 0; cat "$4"; } >"$5"
}
convert -size 320x240 plasma:fractal -seed 3 -quality 97 -interlace JPEG "$work/large.jpg"
embed 320 240 4 "$work/large.jpg" "$corpus/large-embedded-jpeg.bmp"
convert -size 320x240 plasma:fractal -seed 5 PNG24:"$work/large.png"
embed 320 240 5 "$work/large.png" "$corpus/large-embedded-png.bmp"
if [ -d ../shared/bmpsuite ]; then
  for f in ../shared/bmpsuite/good/*.bmp ../shared/bmpsuite/bad/*.bmp; do
    cp "$f" "$corpus/suite-$(basename "$f")"
  done
fi

# Pictures are limited by the target itself (see BmpReaderFuzz.cpp); the RSS limit stays at
# its default.
export ASAN_OPTIONS="allocator_may_return_null=0:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# A finding's stack with function names, files and lines (the set-up installs llvm for it).
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-$llvm_version}
[ -x "$ASAN_SYMBOLIZER_PATH" ] || { echo "fuzz: no symbolizer at $ASAN_SYMBOLIZER_PATH" >&2; exit 1; }
./build-fuzz/tests/fuzz/fuzz_bmp_reader "$corpus" \
  -max_total_time="$seconds" -max_len=262144 -timeout=10 \
  -rss_limit_mb=2048 \
  -artifact_prefix=tests/fuzz/findings/ -print_final_stats=1
