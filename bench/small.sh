#!/usr/bin/env bash
# The small-file rows of bench/run.sh: the real PNGs of at most 150,000 bytes (animations left out),
# each level at 1 thread beside optipng -o2 and zopflipng in the same run, printed as run.sh's table
# (bench/REPORT.md keeps the figures by hand).
#   BENCH_LEVELS     the levels (default "3 7")
#   BENCH_MAX_BYTES  the size bound (default 150000)
#   MINKPIX_CORPUS   another corpus with the same layout (png/real), for a held-out check
# The engine's overrides of pressling_bench (PRESSLING_ZOPFLI_ITERATIONS, ...) reach every level row.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
BENCH_REPORT=$OUT BENCH_LEVELS=${BENCH_LEVELS:-3 7} BENCH_MAX_BYTES=${BENCH_MAX_BYTES:-150000} BENCH_THREADS=1 \
    BENCH_BATCH_LEVELS="" BENCH_RANKING=0 BENCH_BIG=0 "$ROOT/bench/run.sh" >/dev/null
sed -n '/^- set:/,/^$/p; /^| configuration/,/^$/p' "$OUT"
