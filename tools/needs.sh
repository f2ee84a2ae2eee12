# shellcheck shell=bash
# Sourced by tools/sample.sh, tools/package.sh and tools/check.sh: makes sure what a part of
# them needs is installed. On Debian and Debian-based systems it installs the
# missing packages through apt-get (as root, or through sudo where it needs no
# password); elsewhere it prints what to install and stops. A machine that
# has everything runs no apt-get at all.
#
#   needs PART...    PART: sample, package, or a phase of check.sh

# The Debian packages of each part.
declare -A needs_packages=(
  # GoogleTest too: the build folder it makes is one the tests can run in.
  [sample]="cmake ninja-build g++ libgtest-dev"
  # Both builds of the download, and its zip.
  [package]="cmake ninja-build g++ g++-mingw-w64-x86-64-posix zip"
  # hyperfine and GNU time for the benchmark's tiny run.
  [linux]="cmake ninja-build g++ libgtest-dev hyperfine time locales"
  [sanitize]="cmake ninja-build g++ libgtest-dev locales"
  # clang's runtimes bring libFuzzer and the sanitizers.
  [fuzz]="cmake ninja-build clang libclang-rt-14-dev"
  # g++ for the Linux tools the Windows phase compares against; GoogleTest's
  # source to build it for Windows.
  [windows]="cmake ninja-build g++ g++-mingw-w64-x86-64-posix googletest wine64 locales"
  # The packages are built with both compilers, read with readelf, objdump
  # and zipinfo, and velkor.exe from the zip is run under Wine.
  [packages]="cmake ninja-build g++ g++-mingw-w64-x86-64-posix zip unzip binutils wine64"
  # Each file system's tools, and FUSE for those served through it.
  [filesystems]="cmake ninja-build g++ libgtest-dev locales e2fsprogs xfsprogs btrfs-progs
    ntfs-3g exfat-fuse exfatprogs fusefat dosfstools fuse3 util-linux"
)

# What each package stands for elsewhere, with the lowest version it is known
# to work with: CMakeLists.txt's floor for CMake, Debian 12's for the rest.
declare -A needs_tools=(
  [cmake]="CMake 3.20 or later"
  [ninja-build]="Ninja 1.11 or later"
  [g++]="GCC's g++ 12 or later (C++20)"
  [libgtest-dev]="GoogleTest 1.12 or later, built"
  [googletest]="GoogleTest 1.12 or later, its source (for the Windows build)"
  [hyperfine]="hyperfine 1.15 or later"
  [time]="GNU time 1.9 or later, as /usr/bin/time"
  [clang]="clang 14 or later"
  [libclang-rt-14-dev]="clang's runtimes (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
  [g++-mingw-w64-x86-64-posix]="MinGW-w64 g++ 12 or later for x86-64, POSIX threads (x86_64-w64-mingw32-g++-posix)"
  [wine64]="Wine 8.0 or later, 64-bit"
  [zip]="Info-ZIP zip 3.0"
  [unzip]="Info-ZIP unzip 6.0 (zipinfo)"
  [binutils]="GNU binutils 2.40 or later (readelf)"
  [e2fsprogs]="mkfs.ext4"
  [xfsprogs]="mkfs.xfs"
  [btrfs-progs]="mkfs.btrfs"
  [ntfs-3g]="ntfs-3g and mkntfs"
  [exfat-fuse]="exfat-fuse (mount.exfat-fuse)"
  [exfatprogs]="mkfs.exfat"
  [fusefat]="fusefat"
  [dosfstools]="mkfs.fat"
  [fuse3]="FUSE 3 (fusermount3)"
  [util-linux]="mount, losetup, fallocate"
  [locales]="the locales en_US.UTF-8, ru_RU.UTF-8 and ja_JP.UTF-8, generated"
)

needs_locales=(en_US.UTF-8 ru_RU.UTF-8 ja_JP.UTF-8)

# Runs a command as root: directly, or through sudo without a password.
needs_asroot() {
  if [[ $(id -u) == 0 ]]; then
    "$@"
  else
    sudo -n "$@"
  fi
}

needs_canroot() {
  [[ $(id -u) == 0 ]] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }
}

needs_installed() {
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}

# The locales missing from `locale -a`, which spells UTF-8 as utf8.
needs_missinglocales() {
  local have wanted
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
  for wanted in "${needs_locales[@]}"; do
    local short=${wanted/.UTF-8/.utf8}
    grep -qxF "${short,,}" <<<"$have" || echo "$wanted"
  done
}

needs_generatelocales() {
  local missing name
  mapfile -t missing < <(needs_missinglocales)
  [[ ${#missing[@]} -gt 0 ]] || return 0
  echo "needs: generating the locales ${missing[*]}"
  for name in "${missing[@]}"; do
    # Uncomment the line if it is there, add it if not.
    if grep -qE "^# *$name UTF-8\$" /etc/locale.gen; then
      needs_asroot sed -i -E "s/^# *($name UTF-8)\$/\\1/" /etc/locale.gen
    elif ! grep -qxF "$name UTF-8" /etc/locale.gen; then
      echo "$name UTF-8" | needs_asroot tee -a /etc/locale.gen >/dev/null
    fi
  done
  needs_asroot locale-gen >/dev/null
}

needs() {
  local part package wanted=() missing=() seen=" "
  for part in "$@"; do
    for package in ${needs_packages[$part]}; do
      [[ $seen == *" $package "* ]] && continue
      seen+="$package "
      wanted+=("$package")
    done
  done
  [[ ${#wanted[@]} -gt 0 ]] || return 0

  if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "This is not a Debian-based system, so nothing is installed here. Install:" >&2
    for package in "${wanted[@]}"; do
      echo "  ${needs_tools[$package]:-$package} (Debian: $package)" >&2
    done
    exit 1
  fi

  for package in "${wanted[@]}"; do
    needs_installed "$package" || missing+=("$package")
  done
  # Locales are generated once their package is in.
  local locales=
  [[ $seen == *" locales "* && -n $(needs_missinglocales) ]] && locales=missing
  [[ ${#missing[@]} -gt 0 || -n $locales ]] || return 0

  if ! needs_canroot; then
    echo "Missing Debian packages or locales; run as root (or with sudo) once:" >&2
    [[ ${#missing[@]} -eq 0 ]] || echo "  apt-get update && apt-get install ${missing[*]}" >&2
    [[ -z $locales ]] ||
      echo "  and generate the locales ${needs_locales[*]} (/etc/locale.gen, then locale-gen)" >&2
    exit 1
  fi
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "needs: installing ${missing[*]}"
    needs_asroot env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    needs_asroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}" >/dev/null
  fi
  [[ -z $locales ]] || needs_generatelocales
}
