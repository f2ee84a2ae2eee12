#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: once as
# built for use, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then fuzzes a whole repack for a minute (VELKOR_FUZZ_SECONDS to change it).
# Any failure, sanitizer report or fuzz finding fails the check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}

build="$top/build-check"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
grep -h '^\[ sweep' "$build/Testing/Temporary/LastTest.log" || true

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
sanitized="$top/build-sanitize"
cmake -S "$top" -B "$sanitized" -G Ninja -DVELKOR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$sanitized" -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j "$jobs"

echo "== fuzzing a whole repack for ${VELKOR_FUZZ_SECONDS:-60} seconds =="
fuzz="$top/build-fuzz"
CXX=clang++ cmake -S "$top" -B "$fuzz" -G Ninja -DVELKOR_WERROR=ON -DVELKOR_TESTS=OFF \
  -DVELKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$fuzz" -j "$jobs" --target fuzzrepack
# The seeds stay as committed; what the fuzzer adds goes to a scratch copy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top"/fuzz/corpus/* "$work"/
if ! "$fuzz/fuzz/fuzzrepack" -max_total_time="${VELKOR_FUZZ_SECONDS:-60}" -max_len=16384 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/finding-" "$work" \
  >"$fuzz/fuzz.log" 2>&1; then
  tail -n 60 "$fuzz/fuzz.log"
  echo "fuzzing found a fault; the input is in $fuzz/finding-*: add it to fuzz/regressions/" >&2
  exit 1
fi
grep -E 'stat::number_of_executed_units|stat::new_units_added' "$fuzz/fuzz.log"
