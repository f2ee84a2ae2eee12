#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the Linux
# build first, then velkor.exe cross-built for Windows and tested under Wine.
# VELKOR_SKIP_WINDOWS=1 leaves the Windows part out where MinGW-w64 or Wine
# is not installed. The benchmark runs once on a tiny workload, between the
# two, so that it keeps working (it times nothing that could fail here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-check"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
bash "$top/bench/run.sh" --tiny --build "$build"

if [[ "${VELKOR_SKIP_WINDOWS:-}" == 1 ]]; then
  echo "check.sh: Windows build and tests skipped (VELKOR_SKIP_WINDOWS=1)"
  exit 0
fi

windows="$top/build-check-windows"
cmake -S "$top" -B "$windows" -G Ninja -DVELKOR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$windows"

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
ctest --test-dir "$windows" --output-on-failure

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
