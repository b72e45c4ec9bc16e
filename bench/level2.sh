#!/usr/bin/env bash
# Level 2 at 1 thread beside optipng -o2 -strip all in one run, over the real PNGs (animations left
# out) and the two size classes the level is held to: at most 150,000 bytes, and 150 KB to 1.5 MB.
# Each engine given (default: this tree's pressling_bench) runs `times 2`; its outputs are compared
# file by file with a reference list of level-2 sizes, by default the one recorded at 70173ae (the
# level's bytes to keep). Prints one table; bench/REPORT.md keeps the figures by hand.
#   bench/level2.sh [NAME=BENCH_BINARY ...]
#   BENCH_REFERENCE  a commit whose bench/output-hashes.tsv holds the reference sizes (default 70173ae)
#   BENCH_ROUNDS     how many times each engine runs, one after the other (default 1)
# The engine's overrides of pressling_bench (PRESSLING_SEARCH_DEPTH, ...) reach every engine row.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGES=${MINKPIX_CORPUS:-$ROOT/tests/images}/png/real
REFERENCE=${BENCH_REFERENCE:-70173ae}
ROUNDS=${BENCH_ROUNDS:-1}
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=("now=$ROOT/build/cmake/bench/pressling_bench")
BIN=${engines[0]#*=}
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/set"
for f in "$IMAGES"/*.png; do
    if grep -q acTL "$f"; then continue; fi
    cp "$f" "$WORK/set/"
done
git -C "$ROOT" show "$REFERENCE:bench/output-hashes.tsv" |
    awk -F'\t' '$1 == 2 && $2 ~ /^real\// { sub("^real/", "", $2); print $2 "\t" $3 }' >"$WORK/reference.tsv"

# optipng's processor time over each class, from one run per file.
: >"$WORK/optipng.tsv"
for f in "$WORK"/set/*.png; do
    mkdir -p "$WORK/one" "$WORK/o2" && rm -f "$WORK"/one/* && cp "$f" "$WORK/one/"
    printf '%s\t%s\t%s\n' "$(basename "$f")" "$(stat -c %s "$f")" \
        "$("$BIN" command "$WORK/one" "$WORK/o2" -- optipng -quiet -o2 -strip all -out '{out}' '{in}' | cut -f3,6)" \
        >>"$WORK/optipng.tsv"
done

summary() {  # name times.tsv: one row per class
    awk -F'\t' -v name="$1" '
        FILENAME == ARGV[1] { ref[$1] = $2; next }
        FILENAME == ARGV[2] { o2[$1] = $4; o2_out[$1] = $3; next }
        {
            n = split("real small mid", classes, " ")
            for (k = 1; k <= n; k++) {
                c = classes[k]
                if (c == "small" && $2 > 150000) continue
                if (c == "mid" && ($2 <= 150000 || $2 > 1500000)) continue
                out[c] += $4; r[c] += ref[$1]; t[c] += $3; peer[c] += o2[$1]; peer_out[c] += o2_out[$1]
                if ($4 > ref[$1] * 1.02) worse[c]++
            }
        }
        END {
            for (k = 1; k <= n; k++) {
                c = classes[k]
                printf "| %s | %s | %d | %+.3f %% | %d | %.2f | %.3f |\n", c, name, out[c],
                       100 * (out[c] - r[c]) / r[c], worse[c], t[c], t[c] / peer[c]
            }
        }' "$WORK/reference.tsv" "$WORK/optipng.tsv" "$2"
}

echo "| set | configuration | output bytes | vs $REFERENCE | files > 2 % larger | processor (s) | vs optipng -o2 |"
echo "|---|---|---:|---:|---:|---:|---:|"
awk -F'\t' '{
        out["real"] += $3; t["real"] += $4
        if ($2 <= 150000) { out["small"] += $3; t["small"] += $4 }
        else if ($2 <= 1500000) { out["mid"] += $3; t["mid"] += $4 }
    } END { split("real small mid", classes, " ")
        for (k = 1; k <= 3; k++) printf "| %s | optipng -o2 -strip all | %d | | | %.2f | 1 |\n", classes[k], out[classes[k]], t[classes[k]] }' \
    "$WORK/optipng.tsv"
for round in $(seq "$ROUNDS"); do
    for engine in "${engines[@]}"; do
        "${engine#*=}" times 2 "$WORK/set" >"$WORK/times.tsv"
        summary "level 2, ${engine%%=*}" "$WORK/times.tsv"
    done
done
