#!/usr/bin/env bash
# Threads and the densest level against their peers, in one run, and what one file costs in memory.
#   1. every file of png/real: optipng -o2 -strip all, level 2 on 1 and on 2 threads;
#   2. ten mid-sized files of png/real (ranks 12 to 40 by size, every third): zopflipng, level 6 and
#      level 7, each on 1 and on 2 threads;
#   3. the largest file of png/real alone: peak resident memory of levels 2 and 6 on 1 and 2 threads.
# Prints one tab-separated line per configuration (set, name, files, bytes in, bytes out, seconds,
# peak KiB) and keeps them in $BENCH_THREADS_RESULTS when set.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PRESSLING_BENCH:-$ROOT/build/cmake/bench/pressling_bench}
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
IMAGES=$CORPUS/png/real
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RESULTS=${BENCH_THREADS_RESULTS:-$WORK/results.tsv}
: >"$RESULTS"

mkdir -p "$WORK/mid" "$WORK/largest"
(cd "$IMAGES" && ls -S -- *.png | awk 'NR >= 12 && NR <= 40 && NR % 3 == 0') | while read -r f; do
    cp "$IMAGES/$f" "$WORK/mid/"
done
cp "$IMAGES/$(cd "$IMAGES" && ls -S -- *.png | head -1)" "$WORK/largest/"

measure() {  # set, name, then the bench arguments
    local set=$1 name=$2; shift 2
    echo "measuring $set: $name ..." >&2
    printf '%s\t%s\t%s\n' "$set" "$name" "$("$BIN" "$@")" | tee -a "$RESULTS"
}

measure real "optipng -o2 -strip all" command "$IMAGES" "$WORK/o2" -- optipng -quiet -o2 -strip all -out '{out}' '{in}'
measure real "level 2, 1 thread" level 2 "$IMAGES" 1
measure real "level 2, 2 threads" level 2 "$IMAGES" 2

measure mid "zopflipng" command "$WORK/mid" "$WORK/zopfli" -- zopflipng -y '{in}' '{out}'
for level in 6 7; do
    measure mid "level $level, 1 thread" level "$level" "$WORK/mid" 1
    measure mid "level $level, 2 threads" level "$level" "$WORK/mid" 2
done

for level in 2 6; do
    for threads in 1 2; do
        measure largest "level $level, $threads thread(s)" level "$level" "$WORK/largest" "$threads"
    done
done
