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
#   filesystems  the tests that matter most for users' edits run again on ext4,
#             XFS and Btrfs images mounted through loop devices, and through
#             FUSE on NTFS (ntfs-3g) and exFAT (exfat-fuse), and FAT through the
#             kernel (fusefat only when VELKOR_FILESYSTEMS names it);
#             needs root, or sudo without a password, to mount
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

allphases=(linux sanitize fuzz windows packages filesystems)

# Everything temporary goes here, and one trap removes it, Wine's prefix too.
# The tests' and tools' temporary folders and the Wine server's socket
# folder (TMPDIR), and the caches and menus that Wine and fontconfig keep
# under the home folder (the XDG folders), go here as well, so that the run
# leaves nothing in /tmp or the home folder.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velkor-check.XXXXXX")
mkdir -p "$scratch/tmp" "$scratch/home/cache" "$scratch/home/config" "$scratch/home/data"
# A test that drops root's rights must still reach its folder, as under /tmp.
chmod 755 "$scratch" && chmod 1777 "$scratch/tmp"
export TMPDIR="$scratch/tmp" XDG_CACHE_HOME="$scratch/home/cache"
export XDG_CONFIG_HOME="$scratch/home/config" XDG_DATA_HOME="$scratch/home/data"
wineserver=
mounted=()
loops=()
cleanup() {
  if [[ -n $wineserver ]]; then
    WINEPREFIX="$scratch/wine" "$wineserver" -k 2>/dev/null || true
    WINEPREFIX="$scratch/wine" "$wineserver" -w 2>/dev/null || true
  fi
  unmountall
  # Never into a file system still mounted below: what could not be
  # unmounted stays, and is named.
  rm -rf --one-file-system "$scratch" 2>/dev/null ||
    echo "check.sh: left $scratch: something below it is still mounted" >&2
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
  # No .NET, no browser engine, no menu entries or file associations for the
  # desktop: nothing that would be fetched or written outside the prefix.
  export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  "$wine" wineboot -i >/dev/null 2>&1
  # A fresh prefix goes on starting its desktop and services for a few
  # seconds after wineboot returns, and a console made meanwhile takes about
  # five seconds to come up: the prefix is let settle (its server ends once
  # they are done) before anything is timed or waited on.
  "$wineserver" -w
  # Wine takes the ANSI code page from the Unix locale, and names inside an
  # archive are read in it: the whole suite runs under a Western code page
  # (1252), the tests of paths and names again under a Cyrillic (1251) and a
  # Japanese (932) one.
  LC_ALL=en_US.UTF-8 ctest --test-dir "$build" --output-on-failure
  local locale
  for locale in ru_RU.UTF-8 ja_JP.UTF-8; do
    echo "check.sh: Windows tests of paths and names under $locale"
    LC_ALL=$locale "$wine" "$build/tests/velkor_tests.exe" --gtest_brief=1 \
      --gtest_filter='WindowsUnicode.*:WindowsCli.*:Cli.*:OnePath.*:Apply.ModFoldersOfAnyPathAndCase'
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
# Once in many runs, a process of this check ended in an assertion of the
# dynamic linker itself ("Inconsistency detected by ld.so", exit 127), in the
# code that runs after a program's main has returned; four more runs of the
# same commit did not show it again. Such a failure is reported and the
# check made once more; any other failure stands.
phase_packages() {
  local log="$scratch/checkpackages.log"
  if bash "$top/tools/checkpackages.sh" 2>&1 | tee "$log"; then
    return 0
  fi
  grep -q '^Inconsistency detected by ld.so' "$log" || return 1
  echo "check.sh: a process of the packages check ended in the dynamic linker's own assertion; checking the packages once more"
  bash "$top/tools/checkpackages.sh"
}

# The file systems of phase_filesystems, mounted one at a time under
# $scratch/mnt and always unmounted again, by the trap too.
unmountall() {
  local point loop
  for point in "${mounted[@]}"; do
    needs_asroot umount "$point" 2>/dev/null || needs_asroot umount -l "$point" 2>/dev/null || true
  done
  mounted=()
  for loop in "${loops[@]}"; do
    needs_asroot losetup -d "$loop" 2>/dev/null || true
  done
  loops=()
}

# Makes an image of file system $1 at $2 and mounts it at $3, writable by
# this user. Where the machine cannot, fails with the reason in $mountwhy.
mountwhy=
mountimage() {
  local kind=$1 image=$2 point=$3 owner loop
  mountwhy=
  owner="uid=$(id -u),gid=$(id -g)"
  mkdir -p "$point"
  # Sparse: only what the tests write takes room. XFS wants 300 MiB at least.
  truncate -s 320M "$image"
  case $kind in
    ext4) mkfs.ext4 -q -F -m 0 "$image" ;;
    xfs) mkfs.xfs -q -f "$image" ;;
    btrfs) mkfs.btrfs -q -f "$image" ;;
    ntfs) mkntfs -q -F -f "$image" ;;
    exfat) mkfs.exfat "$image" ;;
    fat | fusefat) mkfs.fat "$image" ;;
  esac >/dev/null 2>&1 || { mountwhy="cannot make the $kind image"; return 1; }
  case $kind in
    ext4 | xfs | btrfs)
      mountwhy=$(needs_asroot mount -o loop "$image" "$point" 2>&1) || return 1
      mounted+=("$point")
      needs_asroot chown "$(id -u):$(id -g)" "$point"
      ;;
    ntfs)
      mountwhy=$(needs_asroot ntfs-3g -o "$owner,allow_other" "$image" "$point" 2>&1) || return 1
      mounted+=("$point")
      ;;
    exfat)
      # exfat-fuse reads a block device, not a file.
      loop=$(needs_asroot losetup -f --show "$image" 2>&1) || { mountwhy=$loop; return 1; }
      loops+=("$loop")
      mountwhy=$(needs_asroot mount.exfat-fuse -o "$owner,allow_other" "$loop" "$point" 2>&1) ||
        return 1
      mounted+=("$point")
      ;;
    fat)
      # The kernel's own FAT: 2-second write times, no owners, no modes.
      if ! mountwhy=$(needs_asroot mount -t vfat -o "loop,$owner" "$image" "$point" 2>&1); then
        mountwhy="$mountwhy (fusefat, the other way to FAT, is not taken in its place: it loses"
        mountwhy+=" writes, a file cut short and written again keeping its old size, and stops"
        mountwhy+=" answering; VELKOR_FILESYSTEMS=fusefat runs it all the same)"
        return 1
      fi
      mounted+=("$point")
      ;;
    fusefat)
      mountwhy=$(needs_asroot fusefat -o rw+,allow_other "$image" "$point" 2>&1) || return 1
      mounted+=("$point")
      ;;
  esac
  # The program serving a FUSE mount, found by the image or device it serves.
  fuseserver=
  [[ $kind == ext4 || $kind == xfs || $kind == btrfs || $kind == fat ]] ||
    fuseserver=$(pgrep -nf -- "${loop:-$image}( |\$)" || true)
}
fuseserver=

# Ends the FUSE server $1 once $2 has run for $fslimit seconds: a server that
# stops answering would otherwise hang the phase, and its end fails every
# call still waiting on it.
fslimit=${VELKOR_FS_SECONDS:-900}
watchdog() {
  local server=$1 kind=$2
  sleep "$fslimit"
  echo "check.sh: $kind: still running after $fslimit seconds: its FUSE server is ended" >&2
  needs_asroot kill -9 "$server" 2>/dev/null || true
}

# On file system $1, mounted at $2: velkor's own tests of what must hold for
# users' edits, then the tool on the sample and a game-shaped tree as a user
# runs it, and on a disk that is full.
filesystemtests() {
  local kind=$1 point=$2 work
  work="$point/work"
  mkdir -p "$work/tmp"
  chmod 755 "$scratch/mnt" "$point" "$work" "$work/tmp" 2>/dev/null || true
  local part failed=()
  # Every test makes its scratch folder under TMPDIR.
  TMPDIR="$work/tmp" "$linuxbuild/tests/velkor_tests" --gtest_brief=1 --gtest_filter="$(
    IFS=:
    echo "${filesystemtests[*]}"
  )" || failed+=(tests)
  bash "$top/tools/sample.sh" --compare "$linuxbuild" "$work/sample-nodel" >/dev/null ||
    failed+=("sample nodel")
  # del: the same archive, and nothing left of the unpacked files.
  tryrun "$work/sample-del" "$scratch/reference/sample" || failed+=("sample del")
  tryrun "$work/game" "$scratch/reference/game" || failed+=("game-shaped del")
  fulldisk "$work" || failed+=("full disk")
  if [[ ${#failed[@]} -gt 0 ]]; then
    part=$(IFS=,; echo "${failed[*]}")
    echo "check.sh: $kind: failed: ${part//,/, }" >&2
    return 1
  fi
  echo "check.sh: $kind: tests, sample nodel and del, game-shaped del, full disk: passed"
}

# Lays out the sample ($2 .../sample) or the game-shaped tree (.../game) in $1
# and rebuilds it with "del": no line, exit 0, the archive byte for byte the
# one made on the build's own disk ($2), and no file left in the tree.
tryrun() {
  local dir=$1 reference=$2 output left
  layout "$dir" "$(basename "$reference")"
  output=$("$linuxbuild/velkor" "$dir/data.par" "$dir/data" del) ||
    { echo "velkor del in $dir failed: $output" >&2; return 1; }
  [[ -z $output ]] || { echo "velkor del in $dir printed: $output" >&2; return 1; }
  cmp "$dir/data.par" "$reference/data.par" || return 1
  left=$(find "$dir/data" -type f | head -3)
  [[ -z $left ]] || { echo "velkor del in $dir left: $left" >&2; return 1; }
}

# The sample, or a game-shaped tree: folders of members of mixed sizes, one of
# them a nested archive, with its archive at $1/data.par.
layout() {
  local dir=$1 kind=$2
  if [[ $kind == sample ]]; then
    "$linuxbuild/makesample" "$dir" >/dev/null
    mv "$dir/game/data.par" "$dir/data.par" && mv "$dir/game/data" "$dir/data" && rmdir "$dir/game"
  else
    "$linuxbuild/bench/makeworkload" "$dir" 12 400 6000000 mixed nested >/dev/null
  fi
}

# A disk too full for the rebuild: a line for each temporary archive that
# could not be written, in the order the walk meets them (a small nested one
# may still fit, and then goes on as usual), exit 1, the archive as it was
# and no temporary archive left.
fulldisk() {
  local dir=$1/full output status=0 before
  layout "$dir" game
  before=$(cksum <"$dir/data.par")
  # Whatever room is left goes to one file; a file system that will not make
  # it that large is filled by a second.
  fallocate -l "$(($(df -B1 --output=avail "$dir" | tail -1)))" "$dir/../filler" 2>/dev/null ||
    dd if=/dev/zero of="$dir/../filler" bs=1M 2>/dev/null || true
  output=$("$linuxbuild/velkor" "$dir/data.par" "$dir/data" del) || status=$?
  rm -f "$dir/../filler"
  [[ $status == 1 && $output == *"Error in writing a file: $dir/data.par_temp "* &&
    -z $(grep -v '^Error in writing a file: .*_temp $' <<<"$output") ]] ||
    { echo "on a full disk velkor exited $status and printed: $output" >&2; return 1; }
  [[ $(cksum <"$dir/data.par") == "$before" && -z $(find "$dir" -name '*_temp') ]] ||
    { echo "on a full disk velkor changed the archive or left a temporary one" >&2; return 1; }
}

# What each file system runs of velkor's tests: a whole repack with and
# without del, nested archives, a member saved during a run, access rights,
# two runs at once, and a run cut off at every call, the rename included
# (afterwards the archive is the old one or the whole new one); unpacking,
# where a file system without files that have no name takes the way through
# temporary names, failing and cut off at every call too, two unpacks into
# one folder at once, and the round trip.
filesystemtests=(
  'Cli.*' 'Repack.*' 'Removal.*' 'Platform.*' 'TwoRuns.*' 'Apply*' 'Stop.*'
  'Sweep.EveryCallCutOffInTurnLosesNothing' 'Model.RealRebuildFlushesWhatTheModelTakesToBeFlushed'
  'Unpack.*' '*UnpackSweep.*' 'RoundTrip.*'
)

phase_filesystems() {
  configurelinux
  cmake --build "$linuxbuild" -j "$jobs" --target velkor velkor_tests velkor_faultable \
    makesample makeworkload
  if ! needs_canroot; then
    echo "check.sh: filesystems skipped: mounting needs root, or sudo without a password"
    return 0
  fi
  layout "$scratch/reference/sample" sample
  layout "$scratch/reference/game" game
  "$linuxbuild/velkor" "$scratch/reference/sample/data.par" "$scratch/reference/sample/data" nodel
  "$linuxbuild/velkor" "$scratch/reference/game/data.par" "$scratch/reference/game/data" nodel
  local kind failed=() skipped=()
  for kind in ${VELKOR_FILESYSTEMS:-ext4 xfs btrfs ntfs exfat fat}; do
    banner "filesystems: $kind"
    if ! mountimage "$kind" "$scratch/$kind.img" "$scratch/mnt/$kind"; then
      echo "check.sh: $kind skipped: this machine cannot mount it: ${mountwhy:-no reason given}"
      skipped+=("$kind")
    else
      filesystemtests "$kind" "$scratch/mnt/$kind" &
      local tester=$! dog=
      if [[ -n $fuseserver ]]; then
        watchdog "$fuseserver" "$kind" &
        dog=$!
      fi
      wait "$tester" || failed+=("$kind")
      [[ -z $dog ]] || kill "$dog" 2>/dev/null || true
    fi
    unmountall
    rm -f "$scratch/$kind.img"
  done
  [[ ${#skipped[@]} -eq 0 ]] || echo "check.sh: filesystems skipped: ${skipped[*]}"
  [[ ${#failed[@]} -eq 0 ]] || { echo "check.sh: filesystems failed: ${failed[*]}" >&2; return 1; }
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
