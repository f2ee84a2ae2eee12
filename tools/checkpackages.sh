#!/usr/bin/env bash
# Makes the download twice and tries it as a user would. tools/package.sh runs
# in two fresh copies of this checkout (edits included, no .git), in folders
# of different names and depths, under two time zones and umasks, given the
# commit's time: the two must give the same bytes (and without the time it
# must refuse). Then the first one's packages are tried: the checksums
# hold; each package unpacks (with `cmake -E tar xf`, in a fresh folder) to one
# folder holding the program, README.md and LICENSE (CRLF line ends in the
# zip, LF in the tar.gz); every entry carries the commit's time, sorted, with
# fixed modes (and owner 0:0 in the tar.gz); the static Linux build runs and
# depends on no shared library; the zip's velkor.exe imports only DLLs every
# Windows has, carries its manifest, rebuilds the bundled sample under Wine
# into the same bytes as the Linux build, and its version resource, read back
# with GetFileVersionInfoW, says what `velkor.exe --version` says.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}
fail() { echo "checkpackages.sh: $*" >&2; exit 1; }

# The time both builds are given: the commit's, unless given.
gitcheckout=false
[[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$top" && pwd -P)" ]] &&
  gitcheckout=true
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  $gitcheckout || fail "$top is not a git checkout: set SOURCE_DATE_EPOCH (seconds since 1970)"
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# Everything temporary goes here: Wine's prefix, the temporary folders of
# the tools and of the Wine server (TMPDIR), and the caches Wine and
# fontconfig keep under the home folder (the XDG folders). No .NET, no
# browser engine, no menu entries for the desktop.
work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-checkpackages.XXXXXX")
mkdir -p "$work/tmp" "$work/home/cache" "$work/home/config" "$work/home/data"
export TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/home/cache"
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
wineserver=
cleanup() {
  if [[ -n $wineserver && -d $WINEPREFIX ]]; then
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# copy FOLDER: the checkout's files as they stand, without .git, the build
# folders or what the tools leave.
copy() {
  mkdir -p "$1"
  if $gitcheckout; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
      tar --null --files-from=- -cf -) | tar -C "$1" -xf -
  else
    tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./dist --exclude=./sample-run \
      --exclude=./bench-run -cf - . | tar -C "$1" -xf -
  fi
}
first="$work/first/velkor"
second="$work/second build/a deeper folder/velkor"
copy "$first"
copy "$second"
# The copies have no .git: without SOURCE_DATE_EPOCH there is no time to
# give the packages, and package.sh must say so before it builds anything.
if refusal=$(cd "$first" && env -u SOURCE_DATE_EPOCH bash tools/package.sh 2>&1); then
  fail "package.sh made packages with no commit time and no SOURCE_DATE_EPOCH"
fi
[[ $refusal == *"set SOURCE_DATE_EPOCH"* && ! -e $first/build-package-linux ]] ||
  fail "package.sh without a time said: $refusal"
(cd "$first" && umask 022 && TZ=UTC bash tools/package.sh)
(cd "$second" && umask 077 && TZ=Pacific/Kiritimati bash tools/package.sh)

dist="$first/dist"
windows="$first/build-package-windows"
linux="$first/build-package-linux"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
windowsname="velkor-$version-windows-x64"
linuxname="velkor-$version-linux-x64"
for file in "$windowsname.zip" "$linuxname.tar.gz" SHA256SUMS; do
  if ! cmp -s "$dist/$file" "$second/dist/$file"; then
    (cd "$first" && sha256sum build-package-windows/velkor.exe build-package-linux/velkor dist/*)
    (cd "$second" && sha256sum build-package-windows/velkor.exe build-package-linux/velkor dist/*)
    fail "two builds of one commit differ: $file (the checksums of both above)"
  fi
done
echo "checkpackages.sh: two builds in two folders, time zones and umasks gave the same bytes:"
cat "$dist/SHA256SUMS"
(cd "$dist" && sha256sum -c SHA256SUMS)

# unpack PACKAGE EXTENSION PROGRAM LINEEND: unpacks into a fresh folder, checks
# what it holds; README.md and LICENSE with LINEEND (crlf or lf) line ends.
unpack() {
  mkdir "$work/$1"
  (cd "$work/$1" && cmake -E tar xf "$dist/$1$2")
  local held expected text
  held=$(cd "$work/$1" && find . | sort)
  expected=$(printf '%s\n' . "./$1" "./$1/LICENSE" "./$1/README.md" "./$1/$3" | sort)
  [[ "$held" == "$expected" ]] || fail "$1 holds:"$'\n'"$held"
  for text in README.md LICENSE; do
    if [[ $4 == crlf ]]; then
      cmp <(sed 's/$/\r/' "$first/$text") "$work/$1/$1/$text" || fail "$1/$text: not $text with CRLF"
    else
      cmp "$first/$text" "$work/$1/$1/$text" || fail "$1/$text: not $text"
    fi
  done
  # README.md is read from the package alone: it may link to nothing the
  # package lacks.
  local target
  while IFS= read -r target; do
    [[ $target == http*://* || $target == '#'* || -e "$work/$1/$1/${target%%#*}" ]] ||
      fail "$1/README.md links to $target, which the package lacks"
  done < <(grep -o '](\([^)]*\))' "$work/$1/$1/README.md" | sed 's/^](//; s/)$//')
}
unpack "$windowsname" .zip velkor.exe crlf
unpack "$linuxname" .tar.gz velkor lf
exe="$work/$windowsname/$windowsname/velkor.exe"
elf="$work/$linuxname/$linuxname/velkor"

# Entries in byte order, the folder first, with fixed modes and the commit's
# time: in UTC to the second in the tar.gz, with owner 0:0; rounded down to
# the even second in the zip, whose times are local ones, written as UTC.
# listing NAME PROGRAM TIME: the listing expected.
listing() {
  printf '%s\n' "drwxr-xr-x $3 $1/" "-rw-r--r-- $3 $1/LICENSE" "-rw-r--r-- $3 $1/README.md" \
    "-rwxr-xr-x $3 $1/$2"
}
zipheld=$(TZ=UTC zipinfo -T "$dist/$windowsname.zip" | awk 'NF == 8 && $3 == "unx" { print $1, $7, $8 }')
zipwanted=$(listing "$windowsname" velkor.exe \
  "$(date -u -d "@$((SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2))" +%Y%m%d.%H%M%S)")
[[ $zipheld == "$zipwanted" ]] || fail "the zip lists:"$'\n'"$zipheld"$'\n'"not:"$'\n'"$zipwanted"
tarheld=$(tar -tvzf "$dist/$linuxname.tar.gz" --utc --full-time | awk '{ print $1, $2, $4 " " $5, $6 }')
tarwanted=$(listing "$linuxname" velkor "0/0 $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
[[ $tarheld == "$tarwanted" ]] || fail "the tar.gz lists:"$'\n'"$tarheld"$'\n'"not:"$'\n'"$tarwanted"

wine=$(sed -n 's/^VELKOR_WINE:FILEPATH=//p' "$windows/CMakeCache.txt")
[[ -x "$wine" ]] || fail "Wine not found (Debian: apt-get install wine64)"
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver=wineserver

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
