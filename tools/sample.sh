#!/usr/bin/env bash
# Builds velkor, lays out the bundled sample in sample-run/ (an archive shaped
# as the game's, "." root folder records and compressed members included, with
# a nested archive, unpacked, with a few edits) and shows what a repack changes:
# the archive listed (its nested archive beneath it) before, the repack and
# its exit status, and the archive listed after. Paths are relative to
# sample-run/, so the
# transcript is the same on every machine; tools/sample.txt pins it, and
# DEVELOPING.md quotes it.
#
#   bash tools/sample.sh             installs what it needs, builds, shows it
#   bash tools/sample.sh --refresh   the same, then rewrites tools/sample.txt
#                                    and DEVELOPING.md's copy of it
#   bash tools/sample.sh --compare BINDIR FOLDER
#                                    the test: lays the sample out in FOLDER with
#                                    BINDIR's velkor and makesample, and
#                                    fails if the transcript, or DEVELOPING.md's copy,
#                                    differs from tools/sample.txt
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
golden="$top/tools/sample.txt"
readme="$top/DEVELOPING.md"

# Prints the transcript of a repack of the sample laid out in $2 by $1's tools.
transcript() {
  local bin=$1 folder=$2
  "$bin/makesample" "$folder" >/dev/null
  (
    cd "$folder"
    shown() {
      echo "\$ velkor $*"
      "$bin/velkor" "$@"
    }
    shown --list game/data.par
    status=0
    shown game/data.par game/data nodel || status=$?
    echo "\$ echo \$?"
    echo "$status"
    shown --list game/data.par
  )
}

# DEVELOPING.md's copy of the transcript: the fenced block between the markers.
readmecopy() {
  awk '/^<!-- sample:end -->$/ { inside = 0 } inside { print } /^<!-- sample:begin -->$/ { inside = 1 }' \
    "$readme" | sed '1d;$d'
}

# DEVELOPING.md with $1's content as its copy of the transcript.
readmewith() {
  awk -v file="$1" '
    /^<!-- sample:end -->$/ { skipping = 0 }
    !skipping { print }
    /^<!-- sample:begin -->$/ {
      print "```"
      while ((getline line < file) > 0) print line
      print "```"
      skipping = 1
    }' "$readme"
}

if [[ ${1:-} == --compare ]]; then
  [[ $# -eq 3 ]] || { echo "usage: bash tools/sample.sh --compare BINDIR FOLDER" >&2; exit 2; }
  actual="$3.txt"
  transcript "$2" "$3" >"$actual"
  if ! diff -u --label tools/sample.txt --label "this run" "$golden" "$actual"; then
    echo "The sample's transcript changed (above). If that is meant," \
      "run bash tools/sample.sh --refresh and commit tools/sample.txt and DEVELOPING.md." >&2
    exit 1
  fi
  if ! diff -u --label "DEVELOPING.md's copy" --label tools/sample.txt <(readmecopy) "$golden"; then
    echo "DEVELOPING.md's copy of the transcript differs from tools/sample.txt (above);" \
      "bash tools/sample.sh --refresh brings it back in step." >&2
    exit 1
  fi
  echo "The sample's transcript is as pinned in tools/sample.txt and DEVELOPING.md."
  exit 0
fi
[[ $# -eq 0 || ( $# -eq 1 && $1 == --refresh ) ]] ||
  { echo "usage: bash tools/sample.sh [--refresh]" >&2; exit 2; }

# shellcheck source=tools/needs.sh
source "$top/tools/needs.sh"
needs sample
build="$top/build"
# build/ is configured as DEVELOPING.md's build by hand configures it, tests
# included (only the sample's two tools are built here), so that a
# contributor's build there runs the tests; one already configured keeps its
# own settings.
if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S "$top" -B "$build" >/dev/null
else
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target velkor makesample >/dev/null
sample="$top/sample-run"

if [[ ${1:-} == --refresh ]]; then
  transcript "$build" "$sample" >"$golden"
  grep -qx '<!-- sample:begin -->' "$readme" || { echo "DEVELOPING.md has no sample markers" >&2; exit 1; }
  refreshed=$(readmewith "$golden")
  printf '%s\n' "$refreshed" >"$readme"
  cat "$golden"
  echo "(written to tools/sample.txt and DEVELOPING.md)"
else
  echo "(in $sample)"
  transcript "$build" "$sample"
fi
