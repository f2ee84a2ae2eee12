#!/usr/bin/env bash
# Makes the download with tools/package.sh and tries it as a user would: the
# checksums hold, each package unpacks (with `cmake -E tar xf`, in a fresh
# folder) to one folder holding the program, README.md and LICENSE; the static
# Linux build runs and depends on no shared library; the zip's velkor.exe
# imports only DLLs every Windows has, carries its manifest, rebuilds the
# bundled sample under Wine into the same bytes as the Linux build, and its
# version resource, read back with GetFileVersionInfoW, says what
# `velkor.exe --version` says.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}
fail() { echo "checkpackages.sh: $*" >&2; exit 1; }

bash "$top/tools/package.sh"
dist="$top/dist"
windows="$top/build-package-windows"
linux="$top/build-package-linux"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
windowsname="velkor-$version-windows-x64"
linuxname="velkor-$version-linux-x64"
(cd "$dist" && sha256sum -c SHA256SUMS)

wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$windows/CMakeCache.txt")
[[ -x "$wine" ]] || fail "Wine not found (Debian: apt-get install wine64)"
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver=wineserver
work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-checkpackages.XXXXXX")
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '[[ -d "$WINEPREFIX" ]] && "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT

# unpack PACKAGE EXTENSION PROGRAM: unpacks into a fresh folder, checks what it holds.
unpack() {
  mkdir "$work/$1"
  (cd "$work/$1" && cmake -E tar xf "$dist/$1$2")
  local held expected
  held=$(cd "$work/$1" && find . | sort)
  expected=$(printf '%s\n' . "./$1" "./$1/LICENSE" "./$1/README.md" "./$1/$3" | sort)
  [[ "$held" == "$expected" ]] || fail "$1 holds:"$'\n'"$held"
  cmp "$top/README.md" "$work/$1/$1/README.md"
  cmp "$top/LICENSE" "$work/$1/$1/LICENSE"
}
unpack "$windowsname" .zip velkor.exe
unpack "$linuxname" .tar.gz velkor
exe="$work/$windowsname/$windowsname/velkor.exe"
elf="$work/$linuxname/$linuxname/velkor"

# The Linux build: static, so it runs on any x86-64 Linux.
readelf -l "$elf" | grep -q INTERP && fail "$linuxname/velkor asks for a dynamic loader"
readelf -d "$elf" | grep -q NEEDED && fail "$linuxname/velkor needs shared libraries"
[[ "$("$elf" --version)" == "velkor $version" ]] || fail "$linuxname/velkor --version: wrong"

# velkor.exe is copied alone to a Windows machine: it may import only DLLs
# that every Windows has. Its manifest must leave the ANSI code page alone.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "velkor.exe needs $dll, which Windows does not ship" ;;
  esac
done
grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "velkor.exe has no manifest"
grep -aq '<activeCodePage' "$exe" && fail "velkor.exe's manifest sets the process code page"

"$wine" wineboot -i >/dev/null 2>&1
zpath() { local p="Z:$1"; echo "${p//\//\\}"; }
winversion=$("$wine" "$exe" --version | tr -d '\r')
[[ "$winversion" == "velkor $version" ]] || fail "velkor.exe --version says: $winversion"

# The version resource, as Explorer reads it: the strings say what --version
# says, the four numbers are the same version with missing parts 0.
cmake --build "$windows" -j "$jobs" --target versioninfo >/dev/null
resource=$("$wine" "$windows/versioninfo.exe" "$(zpath "$exe")" | tr -d '\r')
echo "$resource"
field() { sed -n "s/^$1=//p" <<<"$resource"; }
IFS=. read -r -a parts <<<"$version"
while ((${#parts[@]} < 4)); do parts+=(0); done
quad=$(IFS=.; echo "${parts[*]}")
for name in FileVersion ProductVersion; do
  [[ "velkor $(field "$name")" == "$winversion" ]] || fail "$name does not match --version"
done
for name in FixedFileVersion FixedProductVersion; do
  [[ "$(field "$name")" == "$quad" ]] || fail "$name is not $quad"
done
[[ "$(field ProductName)" == velkor && "$(field OriginalFilename)" == velkor.exe ]] ||
  fail "the version resource names another product"

# Both packaged programs rebuild the bundled sample, with del, into the same
# bytes; velkor.exe is given drive-letter paths with backslashes.
cmake --build "$linux" -j "$jobs" --target makesample >/dev/null
"$linux/makesample" "$work/sample-linux" >/dev/null
"$linux/makesample" "$work/sample-windows" >/dev/null
"$elf" "$work/sample-linux/game/data.par" "$work/sample-linux/game/data" del
output=$("$wine" "$exe" "$(zpath "$work/sample-windows/game/data.par")" \
  "$(zpath "$work/sample-windows/game/data")" del)
[[ -z "$output" ]] || fail "velkor.exe printed: $output"
diff -r "$work/sample-linux" "$work/sample-windows" || fail "the two rebuilt samples differ"
echo "checkpackages.sh: the packages of velkor $version check out; the zip's velkor.exe" \
  "rebuilt the sample under Wine byte for byte as the static Linux build did"
