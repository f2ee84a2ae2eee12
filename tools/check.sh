#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the Linux
# build, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# a minute of fuzzing a whole repack (VELKOR_FUZZ_SECONDS to change it), then
# velkor.exe cross-built for Windows and tested under Wine. Any failure,
# sanitizer report or fuzz finding fails the check. VELKOR_SKIP_WINDOWS=1
# leaves the Windows part out where MinGW-w64 or Wine is not installed. The
# benchmark runs once on a tiny workload after the Linux tests, so that it
# keeps working (it times nothing that could fail here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}

build="$top/build-check"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
grep -h '^\[ sweep' "$build/Testing/Temporary/LastTest.log" || true
bash "$top/bench/run.sh" --tiny --build "$build"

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
cp "$top"/fuzz/corpus/* "$work"/
if ! "$fuzz/fuzz/fuzzrepack" -max_total_time="${VELKOR_FUZZ_SECONDS:-60}" -max_len=16384 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/finding-" "$work" \
  >"$fuzz/fuzz.log" 2>&1; then
  rm -rf "$work"
  tail -n 60 "$fuzz/fuzz.log"
  echo "fuzzing found a fault; the input is in $fuzz/finding-*: add it to fuzz/regressions/" >&2
  exit 1
fi
rm -rf "$work"
grep -E 'stat::number_of_executed_units|stat::new_units_added' "$fuzz/fuzz.log"

if [[ "${VELKOR_SKIP_WINDOWS:-}" == 1 ]]; then
  echo "check.sh: Windows build and tests skipped (VELKOR_SKIP_WINDOWS=1)"
  exit 0
fi

windows="$top/build-check-windows"
cmake -S "$top" -B "$windows" -G Ninja -DVELKOR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$windows" -j "$jobs"

# velkor.exe is copied alone to a Windows machine: it may import only DLLs
# that every Windows has.
imports=$(x86_64-w64-mingw32-objdump -p "$windows/velkor.exe" | sed -n 's/^\s*DLL Name: //p')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "check.sh: velkor.exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done

# A Wine of our own in a fresh prefix: no display, nothing left behind.
wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$windows/CMakeCache.txt")
[[ -x "$wine" ]] || { echo "check.sh: Wine not found (Debian: apt-get install wine64)" >&2; exit 1; }
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver=wineserver
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velkor-wine.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
# Wine takes the ANSI code page from the Unix locale, and names inside an
# archive are read in it: the whole suite runs under a Western code page
# (1252), the tests of paths and names again under a Cyrillic (1251) and a
# Japanese (932) one.
for locale in en_US.UTF-8 ru_RU.UTF-8 ja_JP.UTF-8; do
  locale -a | grep -qix "${locale/UTF-8/utf8}" ||
    { echo "check.sh: locale $locale is not generated (see .ci/run)" >&2; exit 1; }
done
LC_ALL=en_US.UTF-8 ctest --test-dir "$windows" --output-on-failure
for locale in ru_RU.UTF-8 ja_JP.UTF-8; do
  echo "check.sh: Windows tests of paths and names under $locale"
  LC_ALL=$locale "$wine" "$windows/tests/velkor_tests.exe" --gtest_brief=1 \
    --gtest_filter='WindowsUnicode.*:WindowsCli.*:Cli.*'
done

# Both builds rebuild the bundled sample into the same bytes; the Windows one
# is given drive-letter paths with backslashes.
samples="$windows/samples"
"$build/makesample" "$samples/linux" >/dev/null
"$build/velkor" "$samples/linux/game/data.par" "$samples/linux/game/data" del
zpath() { local p="Z:$1"; echo "${p//\//\\}"; }
"$wine" "$windows/makesample.exe" "$(zpath "$samples/windows")" >/dev/null
output=$("$wine" "$windows/velkor.exe" "$(zpath "$samples/windows/game/data.par")" \
  "$(zpath "$samples/windows/game/data")" del)
[[ -z "$output" ]] || { echo "check.sh: velkor.exe printed: $output" >&2; exit 1; }
cmp "$samples/linux/game/data.par" "$samples/windows/game/data.par"
echo "check.sh: velkor.exe rebuilt the sample byte for byte as the Linux build did"

# ---- packages (a phase of its own once check.sh has phases) ----
# The download, made and tried as a user would (tools/checkpackages.sh).
bash "$top/tools/checkpackages.sh"
