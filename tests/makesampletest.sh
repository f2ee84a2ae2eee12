#!/usr/bin/env bash
# makesample removes only what it laid out itself: run again it lays the sample
# out afresh, and it refuses, with one line and nothing changed, a folder that
# holds anything else.
#
#   bash tests/makesampletest.sh BINDIR FOLDER
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: bash tests/makesampletest.sh BINDIR FOLDER" >&2; exit 2; }
bin=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs makesample with $@, keeping its exit status, output and error output.
status=0 out= err=
makesample() {
  status=0
  out=$("$bin/makesample" "$@" 2>err.txt) || status=$?
  err=$(<err.txt)
  rm -f err.txt
}

# A listing of $1 with every file's checksum, to see that nothing changed.
snapshot() {
  if [[ ! -d $1 ]]; then
    cksum <"$1"
    return
  fi
  local name
  (cd "$1" && find . | LC_ALL=C sort | while IFS= read -r name; do
    if [[ -f $name ]]; then echo "$name $(cksum <"$name")"; else echo "$name"; fi
  done)
}

# Expects a refusal of folder $1: exit 1, one line naming the folder, nothing changed.
refused() {
  local folder=$1 before
  before=$(snapshot "$folder")
  makesample "$folder"
  [[ $status == 1 ]] || fail "$folder: exit $status, not 1"
  [[ $(wc -l <<<"$err") == 1 && $err == "makesample: $folder "* ]] ||
    fail "$folder: not one line naming it: $err"
  [[ -z $out ]] || fail "$folder: printed on standard output: $out"
  [[ $(snapshot "$folder") == "$before" ]] || fail "$folder: changed although refused"
}

# Help and wrong calls make nothing.
makesample --help
[[ $status == 0 && $out == "usage: makesample FOLDER"* && -z $err ]] || fail "--help: $status $out $err"
[[ ! -e --help ]] || fail "--help made a folder named --help"
makesample
[[ $status == 2 && $err == "usage: makesample FOLDER"* ]] || fail "no argument: exit $status"
makesample a b
[[ $status == 2 ]] || fail "two arguments: exit $status"
makesample --other
[[ $status == 2 && ! -e --other ]] || fail "an unknown option: exit $status"
[[ -z $(ls -A) ]] || fail "help and wrong calls made: $(ls -A)"

# A new folder, then the same folder again, once its sample was rebuilt with
# del (which removes the unpacked files): laid out afresh, the same each time.
makesample sample
[[ $status == 0 && $out == sample/game/data.par ]] || fail "new folder: exit $status: $err"
first=$(snapshot sample)
"$bin/velkor" sample/game/data.par sample/game/data del || fail "velkor del on the sample"
printf 'edited\n' >sample/game/data/version.txt
makesample sample
[[ $status == 0 ]] || fail "laid out again: exit $status: $err"
[[ $(snapshot sample) == "$first" ]] || fail "laid out again, not as the first time"

# An empty folder takes the sample.
mkdir empty
makesample empty
[[ $status == 0 ]] || fail "empty folder: exit $status: $err"

# A modder's work beside the sample, a file of their own inside its tree, a
# folder makesample never laid out, a file in place of the folder: refused.
mkdir -p sample/work/scripts
printf 'my mod\n' >sample/work/scripts/hello.txt
refused sample
rm -r sample/work
printf 'mine\n' >sample/game/data/scripts/mine.txt
refused sample
rm sample/game/data/scripts/mine.txt
mkdir -p foreign/game
printf 'an archive of the game\n' >foreign/game/data.par
refused foreign
printf 'a file\n' >afile
refused afile

# Once the modder's files are gone, the sample is laid out again.
makesample sample
[[ $status == 0 ]] || fail "after the refusals: exit $status: $err"

if [[ $failures -gt 0 ]]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "makesample: help, refusals and laying out again as expected"
