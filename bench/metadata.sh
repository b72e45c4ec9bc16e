#!/usr/bin/env bash
# What keeping the metadata that decides how a picture is shown costs: the engine at level 2 with
# the user functions' default strip = "safe" (and "all", "none" beside it) against optipng -o2 with its
# defaults, which keep every chunk. Writes bench/METADATA_REPORT.md.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PRESSLING_BENCH:-$ROOT/build/cmake/bench/pressling_bench}
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
IMAGES=$CORPUS/png/real
REPORT=${BENCH_REPORT:-$ROOT/bench/METADATA_REPORT.md}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RESULTS=$WORK/results.tsv
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }

measure() {  # name, then the bench arguments
    local name=$1; shift
    echo "measuring $name ..." >&2
    printf '%s\t%s\n' "$name" "$("$BIN" "$@")" >>"$RESULTS"
}

measure "optipng -o2 (keeps every chunk)" command "$IMAGES" "$WORK/o2" -- optipng -quiet -o2 -out '{out}' '{in}'
for policy in safe none all; do
    PRESSLING_CHUNK_POLICY=$policy measure "pressling level 2, strip = \"$policy\"" level 2 "$IMAGES"
done

{
    echo "# Benchmark: level 2 keeping metadata, against optipng -o2"
    echo
    echo "Written $(date -u '+%Y-%m-%d %H:%M UTC') by bench/metadata.sh over every file of"
    echo "\`tests/images/png/real\` ($(awk -F'\t' 'NR==1{print $2}' "$RESULTS") files, $(awk -F'\t' 'NR==1{print $3}' "$RESULTS") bytes in all),"
    echo "on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), shared with other work"
    echo "while measuring (times are noisy; bytes are exact)."
    echo
    echo "optipng runs with its defaults, which keep every ancillary chunk. The engine runs in memory"
    echo "(\`optimize_in_memory\`, file I/O not timed) with the chunk policy of each \`strip\` value; a"
    echo "file that could not be made smaller counts with its input size."
    echo
    echo "| configuration | output bytes | bytes vs optipng -o2 | wall time (s) | time vs optipng -o2 |"
    echo "|---|---:|---:|---:|---:|"
    awk -F'\t' 'NR==1 { base_bytes = $4; base_time = $5 }
        { printf "| %s | %d | %.4f | %.2f | %.2f |\n", $1, $4, $4 / base_bytes, $5, $5 / base_time }' "$RESULTS"
} >"$REPORT"
echo "wrote $REPORT" >&2
cat "$REPORT"
