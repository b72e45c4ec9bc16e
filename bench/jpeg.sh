#!/usr/bin/env bash
# The JPEG paths against their peers, in one run, over the corpus's real JPEGs (those jpeginfo -c
# finds intact and no truncated one; jpeginfo cannot read CMYK, so those two are left out too):
#   1. re-encode at quality 75 on 2 threads (the user functions' batch, strip "all") against
#      `jpegoptim -m75 --strip-all` (one process): wall and processor time, bytes;
#   2. the lossless rewrite on 2 threads against `jpegoptim --strip-all --all-progressive`, and the
#      files where ours would be larger than jpegoptim's (files a tool did not shrink count at their
#      size, as the user functions keep them);
#   3. minkjpg_impl against mozjpeg's djpeg | cjpeg at the same quality: identical files;
#   4. the candidates per file at qualities 50 to 90 (the data behind the rule that leaves the
#      lossless rewrite out), into $BENCH_JPEG_PATHS when set.
# Every measurement runs $REPEAT times (default 3) and the fastest wall time is reported with its
# processor time. JPEG_BENCH names the bench program, MOZJPEG_BIN mozjpeg's tools (the C++ build
# makes them from the carried source). JPEG_BENCH_BEFORE
# may name the same program built from an earlier commit (its batch and impl modes): its batches run
# in the same session, for a before-and-after comparison.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${JPEG_BENCH:-$ROOT/build/cmake/bench/jpeg_bench}
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
REPEAT=${REPEAT:-3}
[ -x "$BIN" ] || { echo "build the benchmark first (make cpp-build)" >&2; exit 1; }
MOZJPEG_BIN=${MOZJPEG_BIN:-$ROOT/build/cmake/mozjpeg/bin}
[ -x "$MOZJPEG_BIN/cjpeg" ] || { echo "build mozjpeg's programs first (make cpp-build)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FILES=()
for f in "$CORPUS"/jpeg/*.jpg; do
    case $f in *truncated*) continue ;; esac  # a progressive file cut between scans passes jpeginfo
    jpeginfo -c "$f" 2>/dev/null | grep -Eq ' OK *$' && FILES+=("$f")
done
IN_BYTES=$(cat "${FILES[@]}" | wc -c)
echo "files: ${#FILES[@]}, $IN_BYTES bytes" >&2

# Fastest of $REPEAT runs of a command in a fresh output folder: prints "wall user+sys" in seconds.
timed() {
    local out=$1; shift
    : >"$out.times"
    for _ in $(seq "$REPEAT"); do
        rm -rf "$out" && mkdir -p "$out"
        /usr/bin/time -a -o "$out.times" -f '%e %U %S' "$@" >"$out.log" 2>/dev/null || true
    done
    awk 'NF == 3 && (!seen || $1 < w) { w = $1; c = $2 + $3; seen = 1 } END { printf "%.2f %.2f\n", w, c }' "$out.times"
}

# Bytes of the files in a folder, each input missing there counted at its own size.
bytes_in() {
    local dir=$1 total=0 f
    for f in "${FILES[@]}"; do
        local name; name=$(basename "$f")
        if [ -f "$dir/$name" ]; then total=$((total + $(stat -c %s "$dir/$name"))); else total=$((total + $(stat -c %s "$f"))); fi
    done
    echo "$total"
}

ours_bytes() { awk -F'\t' '$1 == "total" { print $2 }' "$1.log"; }

printf 'work\ttool\tfiles\tbytes_in\tbytes_out\twall_s\tcpu_s\n'
read -r w c < <(timed "$WORK/q75" "$BIN" batch 75 2 "$WORK/q75" "${FILES[@]}")
printf 'reencode_q75\tminkpix_threads2\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/q75")" "$w" "$c"
if [ -n "${JPEG_BENCH_BEFORE:-}" ]; then
    read -r w c < <(timed "$WORK/b75" "$JPEG_BENCH_BEFORE" batch 75 2 "$WORK/b75" "${FILES[@]}")
    printf 'reencode_q75\tbefore_threads2\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/b75")" "$w" "$c"
    read -r w c < <(timed "$WORK/bll" "$JPEG_BENCH_BEFORE" batch lossless 2 "$WORK/bll" "${FILES[@]}")
    printf 'lossless\tbefore_threads2\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/bll")" "$w" "$c"
    read -r w c < <(timed "$WORK/ll1" "$BIN" batch lossless 1 "$WORK/ll1" "${FILES[@]}")
    printf 'lossless\tminkpix_threads1\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/ll1")" "$w" "$c"
    read -r w c < <(timed "$WORK/bll1" "$JPEG_BENCH_BEFORE" batch lossless 1 "$WORK/bll1" "${FILES[@]}")
    printf 'lossless\tbefore_threads1\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/bll1")" "$w" "$c"
fi
read -r w c < <(timed "$WORK/jo75" jpegoptim -q -m75 --strip-all -d "$WORK/jo75" "${FILES[@]}")
printf 'reencode_q75\tjpegoptim_m75\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(bytes_in "$WORK/jo75")" "$w" "$c"

read -r w c < <(timed "$WORK/ll" "$BIN" batch lossless 2 "$WORK/ll" "${FILES[@]}")
printf 'lossless\tminkpix_threads2\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(ours_bytes "$WORK/ll")" "$w" "$c"
read -r w c < <(timed "$WORK/joll" jpegoptim -q --strip-all --all-progressive -d "$WORK/joll" "${FILES[@]}")
printf 'lossless\tjpegoptim_progressive\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(bytes_in "$WORK/joll")" "$w" "$c"
# mozjpeg's own lossless rewrite, whose progressive output ours reproduces, one process per file.
read -r w c < <(timed "$WORK/jt" bash -c 'for f in "${@:2}"; do "$1/jpegtran" -copy none -outfile "$0/$(basename "$f")" "$f"; done' "$WORK/jt" "$MOZJPEG_BIN" "${FILES[@]}")
printf 'lossless\tmozjpeg_jpegtran\t%d\t%d\t%d\t%s\t%s\n' "${#FILES[@]}" "$IN_BYTES" "$(bytes_in "$WORK/jt")" "$w" "$c"
larger=0
for f in "${FILES[@]}"; do
    name=$(basename "$f")
    theirs=$(stat -c %s "$WORK/joll/$name" 2>/dev/null || stat -c %s "$f")
    ours=$(stat -c %s "$WORK/ll/$name")
    if [ "$ours" -gt "$theirs" ]; then
        larger=$((larger + 1))
        echo "larger than jpegoptim's lossless output: $name $ours > $theirs" >&2
    fi
done
printf 'lossless\tfiles_larger_than_jpegoptim\t%d\t\t\t\t\n' "$larger"

# minkjpg_impl against djpeg | cjpeg, over the files djpeg writes as PNM (not CMYK).
IMPL=()
for f in "${FILES[@]}"; do
    "$MOZJPEG_BIN/djpeg" -pnm "$f" >"$WORK/pixels" 2>/dev/null || continue
    "$MOZJPEG_BIN/cjpeg" -quality 75 "$WORK/pixels" >"$WORK/cjpeg-$(basename "$f")" 2>/dev/null || continue
    IMPL+=("$f")
done
mkdir -p "$WORK/impl"
"$BIN" impl 75 "$WORK/impl" "${IMPL[@]}"
same=0
for f in "${IMPL[@]}"; do
    cmp -s "$WORK/impl/$(basename "$f")" "$WORK/cjpeg-$(basename "$f")" && same=$((same + 1))
done
printf 'impl_q75\tidentical_to_cjpeg\t%d\t\t%d\t\t\n' "${#IMPL[@]}" "$same"

PATHS=${BENCH_JPEG_PATHS:-$WORK/paths.tsv}
: >"$PATHS"
for q in 30 50 60 70 75 80 85 90 95; do "$BIN" paths "$q" "${FILES[@]}" | { [ "$q" = 30 ] && cat || tail -n +2; } >>"$PATHS"; done
# Pairs of file and quality with the estimate above the quality, below and from the distance at which
# the rewrite is left out (5): how many, the smallest ratio of the rewrite (the smallest candidate) to
# the re-encode, and how often the rewrite was the smaller.
awk -F'\t' 'NR > 1 && $3 > $4 && $6 > 0 {
        band = ($3 - $4 < 5) ? "1-4" : "5+"; lossless = ($6 < $7 ? $6 : $7); if ($8 > 0 && $8 < lossless) lossless = $8; ratio = lossless / $5
        n[band]++; if (!(band in low) || ratio < low[band]) low[band] = ratio; if (lossless <= $5) wins[band]++
    }
    END { for (b in n) printf "rule\tdistance_%s\t%d\tmin_ratio\t%.3f\trewrite_wins\t%d\n", b, n[b], low[b], wins[b] }' "$PATHS" | sort
