#!/usr/bin/env bash
# Times velkor against the part of its job nothing can avoid (reading every
# member and writing it into one file that is then flushed to disk) on three
# workloads, and prints velkor's time as a ratio of that baseline, with its
# peak memory, as a Markdown table. With --windows it times velkor.exe under
# Wine against the baseline built for Windows instead, on smaller workloads.
#
#   bash bench/run.sh [--windows] [--unpack | --status | --apply] [--record] [--runs N] [--tiny] [--keep]
#                     [--only WORKLOAD] [--scratch DIR] [--build DIR] [--velkor BINARY]
#                     [--baseline BINARY]
#
# After the repack, each workload's archive (holding real data once repacked)
# is unpacked too: velkor --unpack against unpackbaseline, which writes the
# same files and nothing more, and against plainestunpack, the plainest
# unpack there is (create where nothing stands, write, close). Its table goes
# between bench/results.md's bench-unpack (or bench-unpack-windows) markers.
#
# --windows      velkor.exe and baseline.exe under Wine, each started through a
#                Wine server of its own prefix that stays up for the whole run
#                (a fresh prefix, removed afterwards); the table goes between
#                bench/results.md's bench-windows markers
# --unpack       time the unpack only, not the repack
# --status       time velkor --status only, on the mixed workload rebuilt once
#                and unedited (every member compared), against readbaseline,
#                which reads every member once; prints its table, no --record
# --apply        time velkor --apply only, three small files (one in the nested
#                archive) applied to the mixed workload rebuilt once, against
#                the baseline copying the archive alone and flushing it, and
#                velkor --restore against a rename; prints its table, no --record
# --record       also write the tables into bench/results.md, between its markers
#                (--readme: the same, its former name)
# --runs N       timed rounds, one run of each command per round (default 10;
#                2 with --tiny)
# --tiny         a few megabytes instead of gigabytes, only to see the script work
# --keep         keep the workloads in the scratch folder
# --only WORKLOAD  time one workload alone: mixed, small (with its half),
#                single, large (members of 2 MiB each, unpacked only), del
#                (20000 members of about 110 KiB rebuilt with "del" and with
#                "nodel"), or flagged (a game-shaped archive as --unpack
#                leaves it: every record flagged compressed and every member
#                unedited, rebuilt only)
# --scratch DIR  where the workloads go (default bench-run/ in the checkout): a
#                new or empty folder, or one an earlier run left, which is
#                removed whole;
#                needs about 3 GiB free for the full run
# --build DIR    an existing build folder to use instead of build-bench/
# --velkor BINARY  time this velkor instead of the one built here, to compare
# --baseline BINARY  time this baseline instead of the one built here
#
# Needs CMake, Ninja, a C++20 compiler, hyperfine and GNU time (Debian:
# apt-get install cmake ninja-build g++ hyperfine time); --windows also needs
# MinGW-w64 and Wine (g++-mingw-w64-x86-64-posix wine64).
set -euo pipefail

# Puts every archive of a workload back as it was generated: hard links to the
# untouched copies, since velkor only ever renames a new file over an archive.
restore() {
  local dir=$1 k=0 path
  while IFS= read -r path; do
    ln -f "$dir/pristine/$k" "$path"
    rm -f "${path}_temp" "$path.orig" "$path.applied"
    k=$((k + 1))
  done <"$dir/archives.list"
  rm -f "$dir/baseline.out"
  # A tree that "del" empties comes back as links to the generated one. A
  # new link moves a file's change time on Linux, and a member changed less
  # than a second before a rebuild began is compared byte for byte before it
  # goes: the second is waited out.
  if [[ -d $dir/pristinetree ]]; then
    rm -rf "$dir/data"
    cp -al "$dir/pristinetree" "$dir/data"
    sync
    sleep 1.1
  fi
  sync
}

if [[ ${1:-} == --restore ]]; then
  restore "$2"
  exit 0
fi

top=$(cd "$(dirname "$0")/.." && pwd)
script="$top/bench/run.sh"
build="$top/build-bench"
scratch="$top/bench-run" scratchgiven=false
windowsbuild="$top/build-bench-windows"
velkor=""
baseline=""
runs=""
windows=false
only=""
unpackonly=false
statusonly=false
applyonly=false
tiny=false
record=false
keep=false
while (($#)); do
  case $1 in
    --windows) windows=true ;;
    --unpack) unpackonly=true ;;
    --status) statusonly=true ;;
    --apply) applyonly=true; statusonly=true ;;
    --record | --readme) record=true ;;
    --runs) runs=$2; shift ;;
    --tiny) tiny=true ;;
    --keep) keep=true ;;
    --only) only=$2; shift ;;
    --scratch) scratch=$2 scratchgiven=true; shift ;;
    --build) build=$2; shift ;;
    --velkor) velkor=$(realpath "$2"); shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    *) echo "usage: bash bench/run.sh [--windows] [--unpack | --status | --apply] [--record] [--runs N] [--tiny] [--keep] [--only WORKLOAD] [--scratch DIR] [--build DIR] [--velkor BINARY] [--baseline BINARY]" >&2
       exit 2 ;;
  esac
  shift
done
case $only in
  "" | mixed | small | single | large | del | flagged) ;;
  *) echo "bench: --only takes mixed, small, single, large, del or flagged" >&2; exit 2 ;;
esac
if [[ -n $only ]] && $record; then
  echo "bench: --record needs every workload" >&2
  exit 2
fi
if $statusonly && { $record || $unpackonly || [[ -n $only ]]; }; then
  echo "bench: --status runs alone" >&2
  exit 2
fi
if $tiny && $record; then
  echo "bench: a tiny run is no measurement; --record needs the full run" >&2
  exit 2
fi
for tool in hyperfine /usr/bin/time cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool (see the top of $0)" >&2; exit 2; }
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target velkor makeworkload baseline unpackbaseline readbaseline \
  plainestunpack >/dev/null
makeworkload="$build/bench/makeworkload"
if $windows; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    { echo "bench: --windows needs MinGW-w64 (see the top of $0)" >&2; exit 2; }
  wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
  [[ -x $wine ]] || { echo "bench: --windows needs Wine (see the top of $0)" >&2; exit 2; }
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  if [[ ! -f $windowsbuild/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$windowsbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
  fi
  cmake --build "$windowsbuild" --target velkor baseline unpackbaseline readbaseline \
    plainestunpack >/dev/null
  velkor=${velkor:-$windowsbuild/velkor.exe}
  baseline=${baseline:-$windowsbuild/bench/baseline.exe}
  unpackbaseline=$windowsbuild/bench/unpackbaseline.exe
  plainestunpack=$windowsbuild/bench/plainestunpack.exe
  readbaseline=$windowsbuild/bench/readbaseline.exe
else
  velkor=${velkor:-$build/velkor}
  baseline=${baseline:-$build/bench/baseline}
  unpackbaseline=$build/bench/unpackbaseline
  plainestunpack=$build/bench/plainestunpack
  readbaseline=$build/bench/readbaseline
fi

gib=$((1 << 30))
if $tiny; then
  runs=${runs:-2}
  mixedbytes=$((4 << 20)) mixedmembers=64 smallmembers=1000 smallfolders=10 singlebytes=$((4 << 20))
  flaggedmembers=1000 largemembers=8 delmembers=200
elif $windows; then
  # Wine makes each file call several times dearer: a smaller tree keeps a
  # run to minutes.
  runs=${runs:-5}
  mixedbytes=$((256 << 20)) mixedmembers=128 smallmembers=20000 smallfolders=100
  singlebytes=$((256 << 20)) flaggedmembers=5000 largemembers=256 delmembers=20000
else
  runs=${runs:-10}
  mixedbytes=$gib mixedmembers=512 smallmembers=50000 smallfolders=100 singlebytes=$gib
  flaggedmembers=20000 largemembers=256 delmembers=20000
fi
# Members of 2 MiB each, far over what an unpack hands its writer threads
# in batches of small members.
largebytes=$((largemembers * (2 << 20)))
# The shape of a game's large archive: "del" against "nodel" on it.
delbytes=$((delmembers * 110 << 10))
# Whether a workload is timed in this run.
wanted() { ! $statusonly && [[ -z $only || $only == "$1" ]]; }
halfmembers=$((smallmembers / 2))

# The scratch folder is removed whole, before the run and after it: the
# checkout's own, one this script made (it holds the mark) or an empty one,
# never a folder of the user's that --scratch happened to name.
scratchmark=".velkor-bench-scratch"
if $scratchgiven && [[ -e $scratch && ! -e $scratch/$scratchmark ]] &&
  [[ ! -d $scratch || -n $(ls -A "$scratch") ]]; then
  echo "bench: $scratch is not a scratch folder of this benchmark; name a new or empty one" >&2
  exit 1
fi
rm -rf "$scratch"
mkdir -p "$scratch"
: >"$scratch/$scratchmark"
$keep || trap 'rm -rf "$scratch"' EXIT
results="$scratch/results"
mkdir -p "$results"
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "unknown")

if $windows; then
  # A prefix of its own, and one Wine server kept up for the whole run, so
  # that no timed run pays for starting either.
  # Its server's socket folder (TMPDIR) and the caches Wine and fontconfig
  # keep under the home folder (the XDG folders) go there too, so that the
  # run leaves nothing in /tmp or the home folder.
  export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  export TMPDIR="$scratch/tmp" XDG_CACHE_HOME="$scratch/home/cache"
  export XDG_CONFIG_HOME="$scratch/home/config" XDG_DATA_HOME="$scratch/home/data"
  mkdir -p "$WINEPREFIX" "$TMPDIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  "$wineserver" -p
  "$wine" wineboot -i >/dev/null 2>&1
  stopwine() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
  }
  if $keep; then trap stopwine EXIT; else trap 'stopwine; rm -rf "$scratch"' EXIT; fi
fi

# makeworkload's arguments, then keeps an untouched link to every archive.
generate() {
  local dir=$1 k=0 path
  shift
  "$makeworkload" "$dir" "$@"
  mkdir -p "$dir/pristine"
  while IFS= read -r path; do
    ln "$path" "$dir/pristine/$k"
    k=$((k + 1))
  done <"$dir/archives.list"
  sync
}

# Peak resident memory of one velkor run ("nodel", or the word given), in
# KiB; checks the run was clean. Under Wine it would be Wine's as much as
# velkor's: there only the check.
peakmemory() {
  local dir=$1 word=${2:-nodel} out
  restore "$dir"
  if $windows; then
    out=$("$wine" "$velkor" "Z:$dir/data.par" "Z:$dir/data" "$word")
    echo 0 >"$results/time"
  else
    out=$(/usr/bin/time -f %M -o "$results/time" "$velkor" "$dir/data.par" "$dir/data" "$word")
  fi
  if [[ -n $out ]]; then
    echo "bench: velkor reported problems on $dir: $out" >&2
    exit 1
  fi
  tail -n 1 "$results/time"
}

# Times with hyperfine: NAME, then a label, a workload folder and a command for
# each command to time; each run is preceded by restoring its workload. The
# commands take turns, one run each per round and in the opposite order every
# other round, so that whatever the disk is doing meanwhile (and what one
# command leaves it doing for the next) falls on all of them alike; timing
# each command's runs in one block does not.
timeall() {
  local name=$1 forward=() backward=() round
  shift
  while (($#)); do
    local one=(--command-name "$1" --prepare "bash $(printf %q "$script") --restore $(printf %q "$2")" "$3")
    forward+=("${one[@]}")
    backward=("${one[@]}" "${backward[@]}")
    shift 3
  done
  hyperfine --runs 1 --style none "${forward[@]}" >/dev/null  # a warm-up round, not kept
  : >"$results/$name.runs"
  for ((round = 1; round <= runs; round++)); do
    if ((round % 2)); then set -- "${forward[@]}"; else set -- "${backward[@]}"; fi
    hyperfine --runs 1 --style none --export-csv "$results/$name.round" "$@" >/dev/null
    tail -n +2 "$results/$name.round" | cut -d, -f1,2 >>"$results/$name.runs"
  done
}

if $windows; then
  velkorrun() { printf '%q %q %q %q nodel' "$wine" "$velkor" "Z:$1/data.par" "Z:$1/data"; }
  delrun() { printf '%q %q %q %q del' "$wine" "$velkor" "Z:$1/data.par" "Z:$1/data"; }
  baselinerun() { printf '%q %q %q %q' "$wine" "$baseline" "Z:$1/members.list" "Z:$1/baseline.out"; }
else
  velkorrun() { printf '%q %q %q nodel' "$velkor" "$1/data.par" "$1/data"; }
  delrun() { printf '%q %q %q del' "$velkor" "$1/data.par" "$1/data"; }
  baselinerun() { printf '%q %q %q' "$baseline" "$1/members.list" "$1/baseline.out"; }
fi

# Median seconds of one command's runs, and their standard deviation.
median() {
  awk -F, -v name="$2" '$1 == name { print $2 }' "$results/$1.runs" | sort -g |
    awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }'
}
deviation() {
  awk -F, -v name="$2" '$1 == name { n++; s += $2; q += $2 * $2 }
    END { m = s / n; v = q / n - m * m; print (v > 0 ? sqrt(v * n / (n > 1 ? n - 1 : 1)) : 0) }' \
    "$results/$1.runs"
}

# Unpacking: the archive is repacked once so that it holds its members' data
# (makeworkload leaves a hole there), the unpacked tree removed, and each
# timed run writes into a folder that was removed before it.
if $windows; then
  unpackrun() { printf '%q %q --unpack %q %q' "$wine" "$velkor" "Z:$1/data.par" "Z:$1/unpacked"; }
  unpackbaselinerun() { printf '%q %q %q %q' "$wine" "$unpackbaseline" "Z:$1/data.par" "Z:$1/unpacked"; }
  plainestrun() { printf '%q %q %q %q' "$wine" "$plainestunpack" "Z:$1/data.par" "Z:$1/unpacked"; }
else
  unpackrun() { printf '%q --unpack %q %q' "$velkor" "$1/data.par" "$1/unpacked"; }
  unpackbaselinerun() { printf '%q %q %q' "$unpackbaseline" "$1/data.par" "$1/unpacked"; }
  plainestrun() { printf '%q %q %q' "$plainestunpack" "$1/data.par" "$1/unpacked"; }
fi

# Readies a workload for unpacking; prints velkor's peak memory (KiB) over one unpack.
unpackready() {
  local dir=$1 out
  restore "$dir"
  if $windows; then
    out=$("$wine" "$velkor" "Z:$dir/data.par" "Z:$dir/data" nodel)
  else
    out=$("$velkor" "$dir/data.par" "$dir/data" nodel)
  fi
  [[ -z $out ]] || { echo "bench: velkor reported problems on $dir: $out" >&2; exit 1; }
  rm -rf "$dir/data" "$dir/pristine"
  : >"$dir/archives.list"
  rm -rf "$dir/unpacked"
  if $windows; then
    out=$("$wine" "$velkor" --unpack "Z:$dir/data.par" "Z:$dir/unpacked")
    echo 0 >"$results/time"
  else
    out=$(/usr/bin/time -f %M -o "$results/time" "$velkor" --unpack "$dir/data.par" "$dir/unpacked")
  fi
  [[ -z $out ]] || { echo "bench: velkor --unpack reported problems on $dir: $out" >&2; exit 1; }
  rm -rf "$dir/unpacked"
  tail -n 1 "$results/time"
}

# Times the unpack of a readied workload: NAME and the workload folder. The
# baseline, the plainest unpack and velkor take turns, in the opposite order
# every other round.
timeunpack() {
  local name=$1 dir=$2
  local prepare="rm -rf $(printf %q "$dir/unpacked") && sync"
  hyperfine --runs 1 --style none --prepare "$prepare" "$(unpackbaselinerun "$dir")" \
    "$(plainestrun "$dir")" "$(unpackrun "$dir")" >/dev/null
  : >"$results/$name.runs"
  local round one two three
  for ((round = 1; round <= runs; round++)); do
    one=(--command-name baseline --prepare "$prepare" "$(unpackbaselinerun "$dir")")
    two=(--command-name plainest --prepare "$prepare" "$(plainestrun "$dir")")
    three=(--command-name velkor --prepare "$prepare" "$(unpackrun "$dir")")
    if ((round % 2)); then
      set -- "${one[@]}" "${two[@]}" "${three[@]}"
    else
      set -- "${three[@]}" "${two[@]}" "${one[@]}"
    fi
    hyperfine --runs 1 --style none --export-csv "$results/$name.round" "$@" >/dev/null
    tail -n +2 "$results/$name.round" | cut -d, -f1,2 >>"$results/$name.runs"
  done
  rm -rf "$dir/unpacked"
}

if wanted mixed; then
echo "== $mixedmembers members, $((mixedbytes >> 20)) MiB ==" >&2
mixed="$scratch/mixed"
generate "$mixed" 8 "$mixedmembers" "$mixedbytes" mixed nested
if ! $unpackonly; then
  timeall mixed baseline "$mixed" "$(baselinerun "$mixed")" velkor "$mixed" "$(velkorrun "$mixed")"
  mixedrss=$(peakmemory "$mixed")
  # The nested archive is rebuilt exactly as it was generated.
  cmp "$mixed/pristine/0" "$(head -n 1 "$mixed/archives.list")"
fi
unpackmixedrss=$(unpackready "$mixed")
timeunpack unpackmixed "$mixed"
rm -rf "$mixed"

fi

if wanted small; then
small="$scratch/small"
half="$scratch/half"
if $windows || $unpackonly; then
  # The linearity check is the Linux run's: Wine would only make it noisier.
  echo "== $smallmembers small members ==" >&2
  generate "$small" "$smallfolders" "$smallmembers" $((smallmembers * 1024))
  if ! $unpackonly; then
    timeall small baseline "$small" "$(baselinerun "$small")" velkor "$small" "$(velkorrun "$small")"
    smallrss=$(peakmemory "$small")
  fi
else
  echo "== $smallmembers and $halfmembers small members ==" >&2
  generate "$small" "$smallfolders" "$smallmembers" $((smallmembers * 1024))
  generate "$half" "$smallfolders" "$halfmembers" $((halfmembers * 1024))
  timeall small \
    baseline "$small" "$(baselinerun "$small")" velkor "$small" "$(velkorrun "$small")" \
    baseline-half "$half" "$(baselinerun "$half")" velkor-half "$half" "$(velkorrun "$half")"
  smallrss=$(peakmemory "$small")
  halfrss=$(peakmemory "$half")
fi
rm -rf "$half"
unpacksmallrss=$(unpackready "$small")
timeunpack unpacksmall "$small"
rm -rf "$small"

fi

if wanted single; then
echo "== one member of $((singlebytes >> 20)) MiB ==" >&2
single="$scratch/single"
generate "$single" 1 1 "$singlebytes"
if ! $unpackonly; then
  timeall single baseline "$single" "$(baselinerun "$single")" velkor "$single" "$(velkorrun "$single")"
  singlerss=$(peakmemory "$single")
fi
unpacksinglerss=$(unpackready "$single")
timeunpack unpacksingle "$single"
rm -rf "$single"

fi

# "del" beside "nodel": the same rebuild, and then every member removed.
if wanted del && ! $unpackonly; then
  echo "== $delmembers members of about 110 KiB, del and nodel ==" >&2
  removal="$scratch/removal"
  generate "$removal" 100 "$delmembers" "$delbytes"
  cp -al "$removal/data" "$removal/pristinetree"
  timeall removal nodel "$removal" "$(velkorrun "$removal")" del "$removal" "$(delrun "$removal")"
  delrss=$(peakmemory "$removal" del)
  rm -rf "$removal"
fi

# Unpacked only: the rebuild of such members is the mixed workload's.
if wanted large; then
  echo "== $largemembers members of 2 MiB ==" >&2
  large="$scratch/large"
  generate "$large" 8 "$largemembers" "$largebytes"
  unpacklargerss=$(unpackready "$large")
  timeunpack unpacklarge "$large"
  rm -rf "$large"
fi

# Rebuilt right after an unpack: every member unedited under a flagged
# record, so each is compared with the old archive's bytes as it is copied.
if wanted flagged && ! $unpackonly; then
  echo "== $flaggedmembers flagged members, unedited ==" >&2
  flagged="$scratch/flagged"
  generate "$flagged" 100 "$flaggedmembers" $((flaggedmembers * 4096)) flagged
  timeall flagged baseline "$flagged" "$(baselinerun "$flagged")" velkor "$flagged" "$(velkorrun "$flagged")"
  flaggedrss=$(peakmemory "$flagged")
  rm -rf "$flagged"
fi

# One table row: label, csv, velkor's name, baseline's name, target, peak KiB.
row() {
  local label=$1 csv=$2 mine=$3 theirs=$4 target=$5 rss=$6
  awk -v label="$label" -v b="$(median "$csv" "$theirs")" -v v="$(median "$csv" "$mine")" \
    -v bd="$(deviation "$csv" "$theirs")" -v vd="$(deviation "$csv" "$mine")" \
    -v target="$target" -v rss="$rss" 'BEGIN {
      printf "| %s | %.3f s ± %.3f | %.3f s ± %.3f | %.2f | %s | %.1f MiB |\n",
        label, b, bd, v, vd, v / b, target, rss / 1024 }'
}

table() {
  if $windows; then
    windowstable
    return
  fi
  echo "| Workload | Baseline (median ± σ) | velkor (median ± σ) | velkor / baseline | Target | velkor peak memory |"
  echo "|---|---|---|---|---|---|"
  if wanted mixed; then
    row "$mixedmembers members, $((mixedbytes >> 20)) MiB, 8 folders, one nested archive" \
      mixed velkor baseline "≤ 1.10" "$mixedrss"
  fi
  if wanted small; then
    row "$smallmembers members of about 1 KiB, $smallfolders folders" small velkor baseline "≤ 1.5" \
      "$smallrss"
    row "$halfmembers members of about 1 KiB, $smallfolders folders" small velkor-half \
      baseline-half "" "$halfrss"
  fi
  if wanted single; then
    row "one member of $((singlebytes >> 20)) MiB" single velkor baseline "peak memory ≤ 16 MiB" \
      "$singlerss"
  fi
  if wanted flagged; then
    row "$flaggedmembers flagged members of about 4 KiB, 100 folders, unedited" flagged velkor \
      baseline "≤ 1.5" "$flaggedrss"
  fi
  if wanted del; then
    row "$delmembers members of about 110 KiB, 100 folders: del against nodel" removal del \
      nodel "" "$delrss"
  fi
  echo
  if wanted small; then
    awk -v full="$(median small velkor)" -v half="$(median small velkor-half)" \
      -v n="$smallmembers" -v h="$halfmembers" 'BEGIN {
        printf "Linearity: %d members take %.2f × the time of %d (target ≤ 2.2).\n", n, full / half, h }'
    echo
  fi
  measured
}

# Under Wine: both programs pay for Wine's start alike; no memory column.
windowstable() {
  echo "| Workload (velkor.exe under Wine) | baseline.exe (median ± σ) | velkor.exe (median ± σ) | velkor / baseline | Target |"
  echo "|---|---|---|---|---|"
  {
    if wanted mixed; then
      row "$mixedmembers members, $((mixedbytes >> 20)) MiB, 8 folders, one nested archive" \
        mixed velkor baseline "≤ 1.3" ""
    fi
    if wanted small; then
      row "$smallmembers members of about 1 KiB, $smallfolders folders" small velkor baseline "≤ 1.3" ""
    fi
    if wanted single; then row "one member of $((singlebytes >> 20)) MiB" single velkor baseline "" ""; fi
    if wanted flagged; then
      row "$flaggedmembers flagged members of about 4 KiB, 100 folders, unedited" flagged velkor \
        baseline "≤ 1.5" ""
    fi
    if wanted del; then
      row "$delmembers members of about 110 KiB, 100 folders: del against nodel" removal del \
        nodel "≤ 1.5" ""
    fi
  } | cut -d'|' -f1-6 | sed 's/$/|/'
  echo
  echo "Wine $("$wine" --version 2>/dev/null || echo "of unknown version"), with one Wine server kept up for the run."
  measured
}

# velkor --unpack against a baseline that writes the same files, then
# against the plainest unpack.
unpacktable() {
  local target="≤ 1.2" smallplainest="≤ 1.10" suffix=""
  if $windows; then target="≤ 1.3" smallplainest="≤ 1.20" suffix=" (velkor.exe under Wine)"; fi
  local mixedlabel="$mixedmembers members, $((mixedbytes >> 20)) MiB, 8 folders, one nested archive"
  local smalllabel="$smallmembers members of about 1 KiB, $smallfolders folders"
  local singlelabel="one member of $((singlebytes >> 20)) MiB"
  local largelabel="$largemembers members of 2 MiB, 8 folders"
  echo "| Unpack$suffix | Baseline or the plainest (median ± σ) | velkor --unpack (median ± σ) | velkor / baseline or plainest | Target | velkor peak memory |"
  echo "|---|---|---|---|---|---|"
  if wanted mixed; then
    row "$mixedlabel" unpackmixed velkor baseline "$target" "$unpackmixedrss"
  fi
  if wanted small; then
    row "$smalllabel" unpacksmall velkor baseline "$target" "$unpacksmallrss"
  fi
  if wanted single; then
    row "$singlelabel" unpacksingle velkor baseline "$target, peak memory ≤ 16 MiB" \
      "$unpacksinglerss"
  fi
  if wanted large; then
    row "$largelabel" unpacklarge velkor baseline "$target" "$unpacklargerss"
  fi
  if wanted mixed; then
    row "$mixedlabel: velkor against the plainest" unpackmixed velkor plainest "≤ 1.05" \
      "$unpackmixedrss"
  fi
  if wanted small; then
    row "$smalllabel: velkor against the plainest" unpacksmall velkor plainest "$smallplainest" \
      "$unpacksmallrss"
  fi
  if wanted single; then
    row "$singlelabel: velkor against the plainest" unpacksingle velkor plainest \
      "≤ 1.05, peak memory ≤ 16 MiB" "$unpacksinglerss"
  fi
  if wanted large; then
    row "$largelabel: velkor against the plainest" unpacklarge velkor plainest "≤ 0.95" \
      "$unpacklargerss"
  fi
  echo
  echo "The plainest unpack creates each file where nothing stands, writes it and closes it: no"
  echo "look at what is there, no temporary name, no flush."
  if $windows; then echo "Peak memory is not measured under Wine (0.0 MiB)."; fi
  measured
}

measured() {
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, load average $load at the start;" \
    "$runs rounds after one warm-up round, each command run once per round in turn," \
    "every archive restored before each run."
  if $tiny; then echo "A tiny run only shows the benchmark works: its figures measure nothing."; fi
}

# --apply on the mixed workload as a rebuild leaves it (every member's data
# in the archive), three small files of one mod, one of them in the nested
# archive: the archive is copied once, as the baseline copies it.
if $applyonly; then
  if $windows; then
    applyrun() { printf '%q %q --apply %q %q' "$wine" "$velkor" "Z:$1/data.par" "Z:$1/mod"; }
    restorerun() { printf '%q %q --restore %q' "$wine" "$velkor" "Z:$1/data.par"; }
    copyrun() { printf '%q %q %q %q' "$wine" "$baseline" "Z:$1/archive.list" "Z:$1/baseline.out"; }
  else
    applyrun() { printf '%q --apply %q %q' "$velkor" "$1/data.par" "$1/mod"; }
    restorerun() { printf '%q --restore %q' "$velkor" "$1/data.par"; }
    copyrun() { printf '%q %q %q' "$baseline" "$1/archive.list" "$1/baseline.out"; }
  fi
  renamerun() { printf 'mv -f %q %q' "$1/data.par.orig" "$1/data.par"; }
  echo "== --apply: $mixedmembers members, $((mixedbytes >> 20)) MiB ==" >&2
  mixed="$scratch/mixed"
  "$makeworkload" "$mixed" 8 "$mixedmembers" "$mixedbytes" mixed nested
  out=$(eval "$(velkorrun "$mixed")")
  [[ -z $out ]] || { echo "bench: velkor reported problems on $mixed: $out" >&2; exit 1; }
  # The mod: the first member, the last one, and the first in a nested archive.
  mkdir -p "$mixed/mod"
  : >"$mixed/archive.list"
  if $windows; then echo "Z:$mixed/data.par" >"$mixed/archive.list"; else echo "$mixed/data.par" >"$mixed/archive.list"; fi
  for member in "$(grep -v _folder/ "$mixed/members.list" | head -n 1)" \
    "$(grep -v _folder/ "$mixed/members.list" | tail -n 1)" \
    "$(grep _folder/ "$mixed/members.list" | head -n 1)"; do
    relative=${member#"$mixed/data/"}
    mkdir -p "$mixed/mod/$(dirname "$relative")"
    printf 'a mod for %s\n' "$relative" >"$mixed/mod/$relative"
  done
  rm -rf "$mixed/data" "$mixed/pristine"
  echo "$mixed/data.par" >"$mixed/archives.list"
  mkdir -p "$mixed/pristine"
  ln "$mixed/data.par" "$mixed/pristine/0"
  sync
  restore "$mixed"
  applyrss=0
  if ! $windows; then
    /usr/bin/time -f %M -o "$results/time" "$velkor" --apply "$mixed/data.par" "$mixed/mod" >"$results/apply.out"
    applyrss=$(tail -n 1 "$results/time")
    [[ ! -s $results/apply.out ]] || { echo "bench: velkor --apply reported: $(cat "$results/apply.out")" >&2; exit 1; }
  fi
  applied="bash $(printf %q "$script") --restore $(printf %q "$mixed") && $(applyrun "$mixed") && sync"
  restorerss=0
  if ! $windows; then
    eval "$applied"
    /usr/bin/time -f %M -o "$results/time" "$velkor" --restore "$mixed/data.par" >"$results/restore.out"
    restorerss=$(tail -n 1 "$results/time")
  fi
  timeall apply copy "$mixed" "$(copyrun "$mixed")" velkor "$mixed" "$(applyrun "$mixed")"
  : >"$results/restore.runs"
  for ((round = 1; round <= runs; round++)); do
    one=(--command-name rename --prepare "$applied" "$(renamerun "$mixed")")
    two=(--command-name velkor --prepare "$applied" "$(restorerun "$mixed")")
    if ((round % 2)); then set -- "${one[@]}" "${two[@]}"; else set -- "${two[@]}" "${one[@]}"; fi
    hyperfine --runs 1 --style none --export-csv "$results/restore.round" "$@" >/dev/null
    tail -n +2 "$results/restore.round" | cut -d, -f1,2 >>"$results/restore.runs"
  done
  target="≤ 1.10"
  if $windows; then target="≤ 1.20"; fi
  echo "| --apply | Baseline (median ± σ) | velkor (median ± σ) | velkor / baseline | Target | velkor peak memory |"
  echo "|---|---|---|---|---|---|"
  row "3 small files (1 nested) applied to $mixedmembers members, $((mixedbytes >> 20)) MiB, against copying the archive and flushing it" \
    apply velkor copy "$target, peak memory ≤ 16 MiB" "$applyrss"
  row "--restore, against a rename" restore velkor rename "" "$restorerss"
  echo
  if $windows; then echo "Peak memory is not measured under Wine (0.0 MiB)."; fi
  measured
  exit 0
fi

# --status on the mixed workload as a rebuild leaves it: every member's data
# in the archive and in the tree alike, so each is read and compared whole.
if $statusonly; then
  if $windows; then
    statusrun() { printf '%q %q --status %q %q' "$wine" "$velkor" "Z:$1/data.par" "Z:$1/data"; }
    readbaselinerun() { printf '%q %q %q' "$wine" "$readbaseline" "Z:$1/members.list"; }
    readbothrun() { printf '%q %q %q %q' "$wine" "$readbaseline" "Z:$1/members.list" "Z:$1/data.par"; }
  else
    statusrun() { printf '%q --status %q %q' "$velkor" "$1/data.par" "$1/data"; }
    readbaselinerun() { printf '%q %q' "$readbaseline" "$1/members.list"; }
    readbothrun() { printf '%q %q %q' "$readbaseline" "$1/members.list" "$1/data.par"; }
  fi
  echo "== --status: $mixedmembers members, $((mixedbytes >> 20)) MiB ==" >&2
  mixed="$scratch/mixed"
  "$makeworkload" "$mixed" 8 "$mixedmembers" "$mixedbytes" mixed nested
  out=$(eval "$(velkorrun "$mixed")")
  [[ -z $out ]] || { echo "bench: velkor reported problems on $mixed: $out" >&2; exit 1; }
  statusrss=0
  if ! $windows; then
    /usr/bin/time -f %M -o "$results/time" "$velkor" --status "$mixed/data.par" "$mixed/data" >"$results/status.out"
    statusrss=$(tail -n 1 "$results/time")
  fi
  hyperfine --runs 1 --style none "$(readbaselinerun "$mixed")" "$(statusrun "$mixed")" >/dev/null
  : >"$results/status.runs"
  for ((round = 1; round <= runs; round++)); do
    one=(--command-name baseline "$(readbaselinerun "$mixed")")
    two=(--command-name velkor "$(statusrun "$mixed")")
    three=(--command-name both "$(readbothrun "$mixed")")
    if ((round % 2)); then
      set -- "${one[@]}" "${two[@]}" "${three[@]}"
    else
      set -- "${three[@]}" "${two[@]}" "${one[@]}"
    fi
    hyperfine --runs 1 --style none --export-csv "$results/status.round" "$@" >/dev/null
    tail -n +2 "$results/status.round" | cut -d, -f1,2 >>"$results/status.runs"
  done
  target="≤ 1.10"
  if $windows; then target="≤ 1.20"; fi
  echo "| --status | Reading the tree once (median ± σ) | velkor --status (median ± σ) | velkor / baseline | Target | velkor peak memory |"
  echo "|---|---|---|---|---|---|"
  row "$mixedmembers members, $((mixedbytes >> 20)) MiB, 8 folders, one nested archive, unedited" \
    status velkor baseline "$target, peak memory ≤ 16 MiB" "$statusrss"
  # What --status cannot avoid is reading both sides of every comparison:
  # the same run against reading the tree and the archive once each.
  row "the same, against reading the tree and the archive once" status velkor both "" \
    "$statusrss"
  echo
  if $windows; then echo "Peak memory is not measured under Wine (0.0 MiB)."; fi
  measured
  exit 0
fi

$unpackonly || [[ $only == large ]] || table | tee "$results/table.md"
[[ $only == flagged || $only == del ]] || unpacktable | tee "$results/unpacktable.md"

# Puts $1 between bench/results.md's $2 markers.
intodoc() {
  local docfile="$top/bench/results.md" marker=$2
  awk -v tablefile="$1" -v begin="<!-- $marker:begin -->" -v end="<!-- $marker:end -->" '
    $0 == begin { print; while ((getline line < tablefile) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$docfile" >"$results/results.md"
  grep -qxF "<!-- $marker:end -->" "$results/results.md" ||
    { echo "bench: no $marker markers in bench/results.md" >&2; exit 1; }
  cp "$results/results.md" "$docfile"
  echo "bench: table written into $docfile" >&2
}

if $record; then
  suffix=""
  if $windows; then suffix=-windows; fi
  $unpackonly || intodoc "$results/table.md" "bench$suffix"
  intodoc "$results/unpacktable.md" "bench-unpack$suffix"
fi
