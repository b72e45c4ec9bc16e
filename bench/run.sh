#!/usr/bin/env bash
# Runs the engine at levels 0 to 6 and optipng -o2, optipng -o5 and zopflipng over the real-world PNGs
# of the shared corpus, in one run, and writes bench/REPORT.md. Ratios are to optipng -o2.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PRESSLING_BENCH:-$ROOT/build/cmake/bench/pressling_bench}
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
IMAGES=$CORPUS/png/real
REPORT=${BENCH_REPORT:-$ROOT/bench/REPORT.md}
LEVELS=${BENCH_LEVELS:-0 1 2 3 4 5 6}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# BENCH_RESULTS names a results file of an earlier run (one line per configuration, optipng -o2
# first): the report is then written from it without measuring again.
RESULTS=${BENCH_RESULTS:-$WORK/results.tsv}

measure() {  # name, then the bench arguments
    local name=$1; shift
    echo "measuring $name ..." >&2
    printf '%s\t%s\n' "$name" "$("$BIN" "$@")" >>"$RESULTS"
}

if [ -z "${BENCH_RESULTS:-}" ]; then
    [ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }
    measure "optipng -o2 -strip all" command "$IMAGES" "$WORK/o2" -- optipng -quiet -o2 -strip all -out '{out}' '{in}'
    for level in $LEVELS; do
        measure "pressling level $level" level "$level" "$IMAGES"
    done
    measure "optipng -o5 -strip all" command "$IMAGES" "$WORK/o5" -- optipng -quiet -o5 -strip all -out '{out}' '{in}'
    measure "zopflipng" command "$IMAGES" "$WORK/zopfli" -- zopflipng -y '{in}' '{out}'
fi

{
    echo "# Benchmark: lossless PNG optimisation over the real-world corpus"
    echo
    echo "Written $(date -u '+%Y-%m-%d %H:%M UTC') by \`make bench\` (bench/run.sh) over every file of"
    echo "\`corpus/png/real\` ($(awk -F'\t' 'NR==1{print $2}' "$RESULTS") files, $(awk -F'\t' 'NR==1{print $3}' "$RESULTS") bytes in all),"
    echo "on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')."
    echo
    echo "**The machine was shared with other work while measuring**: wall times are noisy and only"
    echo "roughly comparable; byte counts are exact and reproducible."
    echo
    echo "- output bytes: the sum over the files of the result's size; a file that a program could not"
    echo "  make smaller counts with its input size (that is what every program here leaves behind)."
    echo "- the engine runs in memory through \`optimize_in_memory\` (reading and writing files not"
    echo "  timed); the other programs run once per file as separate processes, file I/O included."
    echo "- peak memory: the largest resident set (getrusage ru_maxrss) of the engine's process for the"
    echo "  whole level, or of any single run of the other program."
    echo "- zopflipng runs with its defaults, which drop every chunk but IHDR, PLTE, tRNS, IDAT and IEND."
    echo
    echo "| configuration | output bytes | bytes vs optipng -o2 | wall time (s) | time vs optipng -o2 | peak memory (MiB) |"
    echo "|---|---:|---:|---:|---:|---:|"
    awk -F'\t' 'NR==1 { base_bytes = $4; base_time = $5 }
        { printf "| %s | %d | %.4f | %.2f | %.2f | %.1f |\n", $1, $4, $4 / base_bytes, $5, $5 / base_time, $6 / 1024 }' "$RESULTS"
} >"$REPORT"
echo "wrote $REPORT" >&2
cat "$REPORT"
