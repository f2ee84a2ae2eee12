#!/usr/bin/env bash
# Makes the download in dist/:
#   velkor-VERSION-windows-x64.zip     velkor.exe, README.md, LICENSE (CRLF line ends)
#   velkor-VERSION-linux-x64.tar.gz    velkor (linked fully static), README.md, LICENSE
#   SHA256SUMS                         both packages, in sha256sum's format
# Each package holds one folder named as the package itself, with the three
# files in it. VERSION is the CMake project version, read back from the build
# trees. It installs what it needs when it is missing, as tools/sample.sh
# does (tools/needs.sh: CMake, Ninja, g++, MinGW-w64 and zip).
#
# The packages are reproducible: the same commit gives the same bytes with the
# same toolchain (Debian 12's), whatever the folder it is built in, the time
# zone, the umask or the user. Every entry carries the commit's time, or
# SOURCE_DATE_EPOCH (seconds since 1970) where that is set; without .git it
# must be set. Entries are sorted, owned by 0:0, with fixed modes; the build
# path is mapped away in what the compiler writes, and velkor.exe carries no
# link time.
#
#   bash tools/package.sh
#   SOURCE_DATE_EPOCH=1765000000 bash tools/package.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}
dist="$top/dist"
fail() { echo "package.sh: $*" >&2; exit 1; }

# The time every entry carries: the commit's, unless given.
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  [[ $SOURCE_DATE_EPOCH =~ ^(0|[1-9][0-9]*)$ ]] ||
    fail "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'"
elif [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$top" && pwd -P)" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
  if [[ -n $(git -C "$top" status --porcelain --untracked-files=no) ]]; then
    echo "package.sh: the working tree differs from its commit; these packages are not the commit's" >&2
  fi
else
  fail "$top is not a git checkout, so there is no commit time to give the packages:" \
    "set SOURCE_DATE_EPOCH (seconds since 1970), e.g. SOURCE_DATE_EPOCH=1765000000 bash tools/package.sh"
fi
# A zip entry's time starts in 1980.
((SOURCE_DATE_EPOCH >= 315532800)) || fail "SOURCE_DATE_EPOCH is before 1980, which a zip cannot hold"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# shellcheck source=tools/needs.sh
source "$top/tools/needs.sh"
needs package

# Release builds of velkor alone, symbols stripped; the MinGW build links its
# run-time libraries in already, the Linux one is made static here.
# VELKOR_REPRODUCIBLE keeps the checkout's path and the link time out.
windows="$top/build-package-windows"
linux="$top/build-package-linux"
cmake -S "$top" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DVELKOR_REPRODUCIBLE=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
cmake --build "$windows" -j "$jobs" --target velkor
cmake -S "$top" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
  -DVELKOR_REPRODUCIBLE=ON -DCMAKE_EXE_LINKER_FLAGS="-static -s" >/dev/null
cmake --build "$linux" -j "$jobs" --target velkor

projectversion() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
version=$(projectversion "$linux")
if [[ -z "$version" || "$(projectversion "$windows")" != "$version" ]]; then
  fail "the build trees disagree on the project version"
fi

mkdir -p "$dist"
rm -f "$dist"/velkor-*-windows-x64.zip "$dist"/velkor-*-linux-x64.tar.gz "$dist/SHA256SUMS"
stage=$(mktemp -d "${TMPDIR:-/tmp}/velkor-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# folder NAME PROGRAM LINEEND TIME: the folder NAME/ a package holds, with
# PROGRAM, and README.md and LICENSE with LINEEND (crlf or lf) line ends;
# modes 755 and 644, every entry's time TIME.
folder() {
  local name=$1 program=$2 lineend=$3 time=$4 text
  mkdir "$stage/$name"
  cp "$program" "$stage/$name/"
  for text in README.md LICENSE; do
    if [[ $lineend == crlf ]]; then
      sed 's/\r*$/\r/' "$top/$text" >"$stage/$name/$text"
    else
      sed 's/\r*$//' "$top/$text" >"$stage/$name/$text"
    fi
    chmod 644 "$stage/$name/$text"
  done
  chmod 755 "$stage/$name" "$stage/$name/$(basename "$program")"
  touch -d "@$time" "$stage/$name"/* "$stage/$name"
}
# The entries of folder NAME, sorted byte by byte, the folder first.
entries() { (cd "$stage" && find "$1" | sort); }

windowsname="velkor-$version-windows-x64"
linuxname="velkor-$version-linux-x64"
# A zip holds local times to the even second: rounded down here, and written
# as UTC (TZ above), they are the same everywhere.
folder "$windowsname" "$windows/velkor.exe" crlf $((SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2))
folder "$linuxname" "$linux/velkor" lf "$SOURCE_DATE_EPOCH"
# -X: no owners and no extra times, only what the entry's header holds.
entries "$windowsname" | (cd "$stage" && zip -X -q -9 -@ "$dist/$windowsname.zip")
# ustar: no per-run pax headers. gzip -n: no name or time in its header.
entries "$linuxname" |
  (cd "$stage" && tar --create --format=ustar --no-recursion --files-from=- \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner) |
  gzip -9 -n >"$dist/$linuxname.tar.gz"
(cd "$dist" && sha256sum "$windowsname.zip" "$linuxname.tar.gz" >SHA256SUMS)

echo "package.sh: made in $dist, every entry dated $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'):"
(cd "$dist" && ls -l "$windowsname.zip" "$linuxname.tar.gz" && cat SHA256SUMS)
# The Debian packages whose versions decide the bytes: another build gives
# these checksums when it has the same versions (DEVELOPING.md).
toolchain=(gcc-12 g++-12 libstdc++-12-dev libc6-dev binutils gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 cmake zip gzip tar)
if command -v dpkg-query >/dev/null; then
  echo "package.sh: built with these Debian packages:"
  dpkg-query -W -f='  ${Package} ${Version}\n' "${toolchain[@]}" 2>/dev/null || true
fi
