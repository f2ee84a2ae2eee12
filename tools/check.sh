#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-check"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
