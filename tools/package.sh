#!/usr/bin/env bash
# Makes the download in dist/:
#   velkor-VERSION-windows-x64.zip     velkor.exe, README.md, LICENSE
#   velkor-VERSION-linux-x64.tar.gz    velkor (linked fully static), README.md, LICENSE
#   SHA256SUMS                         both packages, in sha256sum's format
# Each package holds one folder named as the package itself, with the three
# files in it. VERSION is the CMake project version, read back from the build
# trees. Needs CMake, Ninja, g++ and MinGW-w64 (Debian: apt-get install cmake
# ninja-build g++ g++-mingw-w64-x86-64-posix); GoogleTest is not needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELKOR_JOBS:-2}
dist="$top/dist"

# Release builds of velkor alone, symbols stripped; the MinGW build links its
# run-time libraries in already, the Linux one is made static here.
windows="$top/build-package-windows"
linux="$top/build-package-linux"
cmake -S "$top" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
cmake --build "$windows" -j "$jobs" --target velkor
cmake -S "$top" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-static -s" >/dev/null
cmake --build "$linux" -j "$jobs" --target velkor

projectversion() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
version=$(projectversion "$linux")
if [[ -z "$version" || "$(projectversion "$windows")" != "$version" ]]; then
  echo "package.sh: the build trees disagree on the project version" >&2
  exit 1
fi

mkdir -p "$dist"
rm -f "$dist"/velkor-*-windows-x64.zip "$dist"/velkor-*-linux-x64.tar.gz "$dist/SHA256SUMS"
stage=$(mktemp -d "${TMPDIR:-/tmp}/velkor-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# folder NAME PROGRAM: the folder NAME/ a package holds, with PROGRAM, README.md and LICENSE.
folder() {
  mkdir "$stage/$1"
  cp "$2" "$top/README.md" "$top/LICENSE" "$stage/$1/"
}
windowsname="velkor-$version-windows-x64"
linuxname="velkor-$version-linux-x64"
folder "$windowsname" "$windows/velkor.exe"
folder "$linuxname" "$linux/velkor"
(cd "$stage" && cmake -E tar cf "$dist/$windowsname.zip" --format=zip "$windowsname")
(cd "$stage" && cmake -E tar czf "$dist/$linuxname.tar.gz" "$linuxname")
(cd "$dist" && sha256sum "$windowsname.zip" "$linuxname.tar.gz" >SHA256SUMS)

echo "package.sh: made in $dist:"
(cd "$dist" && ls -l "$windowsname.zip" "$linuxname.tar.gz" SHA256SUMS)
