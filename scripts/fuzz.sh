#!/usr/bin/env bash
# Builds the BMP reader's fuzz target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for the given number of seconds on a seed corpus of the test fixtures (and the
# BMP conformance suite when it is beside the checkout), with a few seeds larger than the file
# reader's 64 KiB read-ahead buffer, so that its direct and row reads are fuzzed too. Fails on
# any finding; findings are kept in tests/fuzz/findings/ and become fixtures.
# Usage: bash scripts/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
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
if [ -d ../shared/bmpsuite ]; then
  for f in ../shared/bmpsuite/good/*.bmp ../shared/bmpsuite/bad/*.bmp; do
    cp "$f" "$corpus/suite-$(basename "$f")"
  done
fi

# Pictures are limited by the target itself (see BmpReaderFuzz.cpp); the RSS limit stays at
# its default.
export ASAN_OPTIONS="allocator_may_return_null=0:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
./build-fuzz/tests/fuzz/fuzz_bmp_reader "$corpus" \
  -max_total_time="$seconds" -max_len=262144 -timeout=10 \
  -rss_limit_mb=2048 \
  -artifact_prefix=tests/fuzz/findings/ -print_final_stats=1
