#!/usr/bin/env bash
# Builds everything with warnings as errors, runs every test, and runs the
# benchmark once on a tiny workload so that it keeps working (it times
# nothing that could fail here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-check"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
bash "$top/bench/run.sh" --tiny --build "$build"
