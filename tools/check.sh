#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, in phases:
#
#   linux     the Linux build and its tests; then the benchmark once on a tiny
#             workload, so that it keeps working (it times nothing that could
#             fail here)
#   sanitize  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz      a whole repack fuzzed for a minute (VELKOR_FUZZ_SECONDS to change it)
#   windows   velkor.exe cross-built for Windows and tested under Wine
#   packages  the download built and tried as a user would (tools/checkpackages.sh)
#
#   bash tools/check.sh [PHASE...]
#
# runs the phases named, all of them by default, after installing what they
# need (tools/needs.sh). VELKOR_SKIP_WINDOWS=1 leaves out the two phases that
# need MinGW-w64 and Wine (windows, packages).
# Any failure, sanitizer report or fuzz finding fails the check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}
# shellcheck source=tools/needs.sh
source "$top/tools/needs.sh"

allphases=(linux sanitize fuzz windows packages)

# Everything temporary goes here, and one trap removes it, Wine's prefix too.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velkor-check.XXXXXX")
wineserver=
cleanup() {
  if [[ -n $wineserver ]]; then
    WINEPREFIX="$scratch/wine" "$wineserver" -k 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

banner() {
  echo
  echo "==== $* ===="
}

# The Linux build: velkor, its tests, and the tools the other phases use.
linuxbuild="$top/build-check"
configurelinux() {
  cmake -S "$top" -B "$linuxbuild" -G Ninja -DVELKOR_WERROR=ON >/dev/null
}

phase_linux() {
  configurelinux
  cmake --build "$linuxbuild" -j "$jobs"
  ctest --test-dir "$linuxbuild" --output-on-failure -j "$jobs"
  grep -h '^\[ sweep' "$linuxbuild/Testing/Temporary/LastTest.log" || true
  bash "$top/bench/run.sh" --tiny --build "$linuxbuild" --scratch "$scratch/bench"
}

phase_sanitize() {
  local build="$top/build-sanitize"
  cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
  cmake --build "$build" -j "$jobs"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

phase_fuzz() {
  local build="$top/build-fuzz" seconds=${VELKOR_FUZZ_SECONDS:-60}
  CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON -DVELKOR_TESTS=OFF \
    -DVELKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
  cmake --build "$build" -j "$jobs" --target fuzzrepack
  # The seeds stay as committed; what the fuzzer adds goes to a scratch copy.
  local corpus="$scratch/corpus"
  mkdir -p "$corpus"
  cp "$top"/fuzz/corpus/* "$corpus"/
  echo "fuzzing for $seconds seconds"
  if ! "$build/fuzz/fuzzrepack" -max_total_time="$seconds" -max_len=16384 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/finding-" "$corpus" \
    >"$build/fuzz.log" 2>&1; then
    tail -n 60 "$build/fuzz.log"
    echo "fuzzing found a fault; the input is in $build/finding-*: add it to fuzz/regressions/" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "$build/fuzz.log"
}

phase_windows() {
  local build="$top/build-check-windows"
  cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
  cmake --build "$build" -j "$jobs"

  # velkor.exe is copied alone to a Windows machine: it may import only DLLs
  # that every Windows has.
  local imports dll
  imports=$(x86_64-w64-mingw32-objdump -p "$build/velkor.exe" | sed -n 's/^\s*DLL Name: //p')
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll) ;;
      *) echo "check.sh: velkor.exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
  done

  # A Wine of our own in a fresh prefix: no display, nothing left behind.
  local wine
  wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
  [[ -x $wine ]] || { echo "check.sh: Wine not found (Debian: apt-get install wine64)" >&2; exit 1; }
  wineserver="$(dirname "$wine")/wineserver"
  [[ -x $wineserver ]] || wineserver=wineserver
  export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot -i >/dev/null 2>&1
  # Wine takes the ANSI code page from the Unix locale, and names inside an
  # archive are read in it: the whole suite runs under a Western code page
  # (1252), the tests of paths and names again under a Cyrillic (1251) and a
  # Japanese (932) one.
  LC_ALL=en_US.UTF-8 ctest --test-dir "$build" --output-on-failure
  local locale
  for locale in ru_RU.UTF-8 ja_JP.UTF-8; do
    echo "check.sh: Windows tests of paths and names under $locale"
    LC_ALL=$locale "$wine" "$build/tests/velkor_tests.exe" --gtest_brief=1 \
      --gtest_filter='WindowsUnicode.*:WindowsCli.*:Cli.*'
  done

  # Both builds rebuild the bundled sample into the same bytes; the Windows
  # one is given drive-letter paths with backslashes.
  configurelinux
  cmake --build "$linuxbuild" -j "$jobs" --target velkor makesample
  local samples="$scratch/samples" output
  "$linuxbuild/makesample" "$samples/linux" >/dev/null
  "$linuxbuild/velkor" "$samples/linux/game/data.par" "$samples/linux/game/data" del
  zpath() { local p="Z:$1"; echo "${p//\//\\}"; }
  "$wine" "$build/makesample.exe" "$(zpath "$samples/windows")" >/dev/null
  output=$("$wine" "$build/velkor.exe" "$(zpath "$samples/windows/game/data.par")" \
    "$(zpath "$samples/windows/game/data")" del)
  [[ -z $output ]] || { echo "check.sh: velkor.exe printed: $output" >&2; exit 1; }
  cmp "$samples/linux/game/data.par" "$samples/windows/game/data.par"
  echo "check.sh: velkor.exe rebuilt the sample byte for byte as the Linux build did"
}

# The download, made and tried as a user would.
phase_packages() {
  bash "$top/tools/checkpackages.sh"
}

# The phases to run: those named, or all of them.
named=("$@")
if [[ ${#named[@]} -eq 0 ]]; then
  named=("${allphases[@]}")
fi
phases=()
for phase in "${named[@]}"; do
  if [[ " ${allphases[*]} " != *" $phase "* ]]; then
    echo "usage: bash tools/check.sh [PHASE...], PHASE one of: ${allphases[*]}" >&2
    exit 2
  elif [[ ($phase == windows || $phase == packages) && ${VELKOR_SKIP_WINDOWS:-} == 1 ]]; then
    echo "check.sh: $phase skipped: it needs MinGW-w64 and Wine (VELKOR_SKIP_WINDOWS=1)"
  else
    phases+=("$phase")
  fi
done

needs "${phases[@]}"
for phase in "${phases[@]}"; do
  banner "$phase"
  "phase_$phase"
done
echo
echo "check.sh: passed: ${phases[*]}"
