#!/usr/bin/env bash
# The engine against its peers, in one run, written to bench/REPORT.md:
#   1. every level (0 to 7) on 1 and on 2 threads, optipng -o2 -strip all and zopflipng (its defaults;
#      zopflipng -m too with BENCH_ZOPFLI_M=1) over the real PNGs of the corpus, animations left out
#      (the peers flatten them);
#   1b. levels 2, 6 and 7 as a batch runs them on 2 threads (files side by side), against the peers
#      run two at a time and one at a time: wall time, as a user waits for a folder;
#   2. how often the thorough levels' cheap ranking picks another winner than compressing every
#      filter at the final level would, and what that costs in bytes (level 6, same files);
#   3. one 64-megapixel RGB photo made from a corpus photo (ImageMagick, nothing kept): levels 2 and 6
#      on 1 and 2 threads, peak memory against 1.5 x the decoded image + 50 MiB per thread.
# Processor time (user + system) is the primary time figure: the machine may be shared.
#   BENCH_SET=mid     ten mid-sized files instead of all (ranks 12 to 40 by size, every third)
#   BENCH_MAX_BYTES=N only the files of at most N bytes (bench/small.sh: the small-file rows alone,
#                     at 1 thread beside the peers)
#   BENCH_LEVELS      the levels to run (default "0 1 2 3 4 5 6 7")
#   BENCH_THREADS     the thread counts (default "1 2")
#   BENCH_BATCH_LEVELS the levels of part 1b (default "2 6 7"; "" leaves it out)
#   BENCH_BIG=0       leaves out part 3; BENCH_BIG_PEER=1 also runs optipng -o2 on the big photo;
#                     BENCH_BIG_LEVELS its levels (default "2 6")
#   BENCH_RANKING=0   leaves out part 2; BENCH_FINALISTS=N the most finalists it measures (default:
#                     the level's own, as the levels themselves run)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${PRESSLING_BENCH:-$ROOT/build/cmake/bench/pressling_bench}
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
IMAGES=$CORPUS/png/real
REPORT=${BENCH_REPORT:-$ROOT/bench/REPORT.md}
LEVELS=${BENCH_LEVELS:-0 1 2 3 4 5 6 7}
THREADS=${BENCH_THREADS:-1 2}
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RESULTS=$WORK/results.tsv
: >"$RESULTS"
started=$(date -u '+%Y-%m-%d %H:%M')

# The set: real PNGs without an animation control chunk.
mkdir -p "$WORK/set"
(cd "$IMAGES" && ls -S -- *.png) | awk -v set="${BENCH_SET:-all}" \
    'set != "mid" || (NR >= 12 && NR <= 40 && NR % 3 == 0)' | while read -r f; do
    if grep -q acTL "$IMAGES/$f"; then continue; fi
    if [ -n "${BENCH_MAX_BYTES:-}" ] && [ "$(stat -c %s "$IMAGES/$f")" -gt "$BENCH_MAX_BYTES" ]; then continue; fi
    cp "$IMAGES/$f" "$WORK/set/"
done

measure() {  # set, name, then the bench arguments; appends: set name files in out wall peak_kib cpu
    local set=$1 name=$2; shift 2
    echo "measuring $set: $name ..." >&2
    printf '%s\t%s\t%s\n' "$set" "$name" "$("$BIN" "$@")" >>"$RESULTS"
}

measure set "optipng -o2 -strip all" command "$WORK/set" "$WORK/o2" -- optipng -quiet -o2 -strip all -out '{out}' '{in}'
measure set "zopflipng" command "$WORK/set" "$WORK/zopfli" -- zopflipng -y '{in}' '{out}'
if [ "${BENCH_ZOPFLI_M:-0}" = 1 ]; then
    measure set "zopflipng -m" command "$WORK/set" "$WORK/zopfli-m" -- zopflipng -m -y '{in}' '{out}'
fi
for level in $LEVELS; do
    for threads in $THREADS; do
        measure set "level $level, $threads thread(s)" level "$level" "$WORK/set" "$threads"
    done
done

BATCH_LEVELS=${BENCH_BATCH_LEVELS-2 6 7}
if [ -n "$BATCH_LEVELS" ]; then
    measure batch "optipng -o2 -strip all, 2 at a time" command "$WORK/set" "$WORK/o2-2" 2 -- optipng -quiet -o2 -strip all -out '{out}' '{in}'
    measure batch "zopflipng, 2 at a time" command "$WORK/set" "$WORK/zopfli-2" 2 -- zopflipng -y '{in}' '{out}'
    for level in $BATCH_LEVELS; do
        measure batch "level $level, batch on 2 threads" batch "$level" "$WORK/set" 2
    done
fi

ranking=""
if [ "${BENCH_RANKING:-1}" = 1 ]; then
    echo "measuring the cheap ranking at level 6 ..." >&2
    ${BENCH_FINALISTS:+env PRESSLING_FINALISTS=$BENCH_FINALISTS} "$BIN" hashes 6 "$WORK/set" >"$WORK/ranked.tsv"
    PRESSLING_FINALISTS=0 "$BIN" hashes 6 "$WORK/set" >"$WORK/every.tsv"
    ranking=$(join -t $'\t' -j 1 <(awk -F'\t' '{print $2 "\t" $3}' "$WORK/ranked.tsv" | sort) \
                                  <(awk -F'\t' '{print $2 "\t" $3}' "$WORK/every.tsv" | sort) |
        awk -F'\t' '{ n++; if ($2 != $3) { wrong++; cost += $2 - $3 } ; total += $3 }
                    END { printf "%d\t%d\t%d\t%d", n, wrong, cost, total }')
fi

big=""
if [ "${BENCH_BIG:-1}" = 1 ]; then
    mkdir -p "$WORK/big"
    photo=$(cd "$IMAGES" && ls -S -- *photo_rgb*.png | head -1)
    echo "making a 64-megapixel photo from $photo ..." >&2
    convert "$IMAGES/$photo" -resize '8000x8000!' -depth 8 -type TrueColor "$WORK/big/photo-8000.png"
    big="$photo"
    if [ "${BENCH_BIG_PEER:-0}" = 1 ]; then
        measure big "optipng -o2 -strip all" command "$WORK/big" "$WORK/big-o2" -- optipng -quiet -o2 -strip all -out '{out}' '{in}'
    fi
    for level in ${BENCH_BIG_LEVELS:-2 6}; do
        for threads in $THREADS; do
            measure big "level $level, $threads thread(s)" level "$level" "$WORK/big" "$threads"
        done
    done
fi

{
    echo "# Benchmark: lossless PNG optimisation against optipng and zopflipng"
    echo
    echo "Measured $started to $(date -u '+%H:%M UTC') by \`bench/run.sh\` on $(nproc) cores of"
    echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')."
    echo "**The machine was shared with other builds and tests while measuring** (load average"
    echo "$(cut -d' ' -f1-3 /proc/loadavg) at the end): wall times are inflated and noisy; processor time"
    echo "(user + system) is the primary time figure. Byte counts are exact and reproducible."
    echo
    echo "- set: $(awk -F'\t' '$1 == "set" {print $3; exit}' "$RESULTS") files of \`png/real\`"
    echo "  (${BENCH_SET:-all}${BENCH_MAX_BYTES:+, at most $BENCH_MAX_BYTES bytes each}; animations left out),"
    echo "  $(awk -F'\t' '$1 == "set" {print $4; exit}' "$RESULTS") bytes in all."
    echo "- output bytes: the sum of the results; a file a program could not shrink counts with its input size."
    echo "- the engine runs in memory (\`optimize_in_memory\`, file reading not timed), strip all; the peers"
    echo "  once per file as processes. Peak memory: the engine's whole process, or the largest single peer run."
    echo
    echo "| configuration | output bytes | vs optipng -o2 | vs zopflipng | wall (s) | processor (s) | processor vs optipng -o2 | processor vs zopflipng | peak (MiB) |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    awk -F'\t' '$1 == "set" {
            if (NR == 1) { ob = $5; oc = $8 }
            if ($2 == "zopflipng") { zb = $5; zc = $8 }
            rows[++n] = $0 }
        END { for (i = 1; i <= n; i++) { split(rows[i], f, "\t")
            printf "| %s | %d | %.4f | %.4f | %.1f | %.1f | %.3f | %.3f | %.1f |\n",
                f[2], f[5], f[5] / ob, f[5] / zb, f[6], f[8], f[8] / oc, f[8] / zc, f[7] / 1024 } }' "$RESULTS"
    if [ -n "$BATCH_LEVELS" ]; then
        echo
        echo "As a batch runs on 2 threads (files side by side, \`pressling_bench batch\`), against the peers"
        echo "one at a time (rows above) and two at a time; wall time, the time a user waits for the folder:"
        echo
        echo "| configuration | output bytes | vs zopflipng | wall (s) | processor (s) | wall vs optipng -o2 | wall vs optipng -o2, 2 at a time | wall vs zopflipng | wall vs zopflipng, 2 at a time |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        awk -F'\t' '$1 == "set" && NR == 1 { ow = $6 }
            $1 == "set" && $2 == "zopflipng" { zb = $5; zw = $6 }
            $1 == "batch" && $2 ~ /^optipng/ { ow2 = $6 }
            $1 == "batch" && $2 ~ /^zopflipng/ { zw2 = $6 }
            $1 == "batch" { rows[++n] = $0 }
            END { for (i = 1; i <= n; i++) { split(rows[i], f, "\t")
                printf "| %s | %d | %.4f | %.1f | %.1f | %.3f | %.3f | %.3f | %.3f |\n",
                    f[2], f[5], f[5] / zb, f[6], f[8], f[6] / ow, f[6] / ow2, f[6] / zw, f[6] / zw2 } }' "$RESULTS"
    fi
    if [ -n "$ranking" ]; then
        IFS=$'\t' read -r n wrong cost total <<<"$ranking"
        echo
        echo "Cheap ranking (level 6, at most ${BENCH_FINALISTS:-its own number of} finalists): on $wrong of $n files the output differs from the one that"
        echo "compressing every filter at the final level gives; together they cost $cost bytes"
        echo "(negative: the cheap ranking came out smaller) on $total."
    fi
    if [ -n "$big" ]; then
        echo
        echo "One 64-megapixel RGB photo (8000 x 8000, $big scaled up by ImageMagick; decoded 183.1 MiB;"
        echo "memory limit 1.5 x decoded + 50 MiB per thread):"
        echo
        echo "| configuration | output bytes | wall (s) | processor (s) | peak (MiB) | limit (MiB) |"
        echo "|---|---:|---:|---:|---:|---:|"
        awk -F'\t' '$1 == "big" { t = ($2 ~ /2 thread/) ? 2 : 1
            printf "| %s | %d | %.1f | %.1f | %.1f | %s |\n", $2, $5, $6, $8, $7 / 1024,
                ($2 ~ /^level/) ? sprintf("%.0f", 1.5 * 8000 * 8000 * 3 / 1048576 + 50 * t) : "" }' "$RESULTS"
    fi
} >"$WORK/report.md"
# The hand-written analysis below the figures stays.
if [ -f "$REPORT" ] && grep -q '^## Analysis' "$REPORT"; then
    echo >>"$WORK/report.md"
    sed -n '/^## Analysis/,$p' "$REPORT" >>"$WORK/report.md"
fi
cp "$WORK/report.md" "$REPORT"
echo "wrote $REPORT" >&2
cat "$RESULTS"
