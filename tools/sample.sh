#!/usr/bin/env bash
# Builds velkor, lays out the bundled sample (an archive with a nested
# archive, unpacked, with a few edits) and shows the archive before and after
# a repack.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$build" --target velkor makesample parlist >/dev/null
sample="$top/sample-run"
archive=$("$build/makesample" "$sample")
echo "== before =="
"$build/parlist" "$archive"
echo "== velkor $archive $sample/game/data nodel =="
"$build/velkor" "$archive" "$sample/game/data" nodel
echo "(exit status $?)"
echo "== after =="
"$build/parlist" "$archive"
echo "== the nested archive, rebuilt in the tree =="
"$build/parlist" "$sample/game/data/models/inner.par"
