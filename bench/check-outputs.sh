#!/usr/bin/env bash
# Proves that a change to the engine left its lossless outputs byte-identical: hashes the output of
# every PNG under tests/images/png (suite, real, broken) at the given levels and compares them with
# bench/output-hashes.tsv. `--record` rewrites that list instead (only from a commit whose outputs are
# known to be right). Level 6 over the real images takes long; run one level at a time if need be:
#   bench/check-outputs.sh 0 2        bench/check-outputs.sh --record 0 2 6
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PRESSLING_BENCH:-$ROOT/build/cmake/bench/pressling_bench}
IMAGES=${MINKPIX_CORPUS:-$ROOT/tests/images}/png
LIST=$ROOT/bench/output-hashes.tsv

record=0
if [ "${1:-}" = "--record" ]; then record=1; shift; fi
levels=${*:-0 2 6}
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for level in $levels; do
    "$BIN" hashes "$level" "$IMAGES/suite" "$IMAGES/real" "$IMAGES/broken" >"$WORK/$level.tsv"
done
cat "$WORK"/*.tsv | sort >"$WORK/now.tsv"

if [ "$record" = 1 ]; then
    # Keep the lines of levels not measured this time.
    if [ -f "$LIST" ]; then
        awk -F'\t' -v levels=" $levels " 'index(levels, " " $1 " ") == 0' "$LIST" >>"$WORK/now.tsv"
    fi
    sort "$WORK/now.tsv" >"$LIST"
    echo "recorded $(wc -l <"$WORK/now.tsv") outputs in $LIST"
    exit 0
fi

awk -F'\t' -v levels=" $levels " 'index(levels, " " $1 " ") > 0' "$LIST" | sort >"$WORK/expected.tsv"
if diff "$WORK/expected.tsv" "$WORK/now.tsv" >"$WORK/diff"; then
    echo "all $(wc -l <"$WORK/now.tsv") outputs identical (levels $levels)"
else
    cat "$WORK/diff"
    echo "outputs differ from $LIST" >&2
    exit 1
fi
