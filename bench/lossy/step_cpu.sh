#!/usr/bin/env bash
# The lossy step's processor time (user + sys, the least of three runs) beside one pngquant run's, on
# the photos, screenshots and R charts of the test images at bound 2. pngquant runs at the colour
# count and dithering that bench/LOSSY_REPORT.md's table gives it for the file at that bound (its
# smallest output that measures as well as ours). Prints one line per file, then the totals.
#   bench/lossy/step_cpu.sh [BOUND]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CORPUS=${MINKPIX_CORPUS:-$ROOT/tests/images}
BUILD=$ROOT/build/bench-lossy
BOUND=${1:-2}
cmake -S "$ROOT/bench/lossy" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target step_cpu >/dev/null

# file, pngquant's count and dithering, from the report's table
awk -F' [|] ' -v b="$BOUND" '$4 == b && ($2 == "photo" || $2 == "screenshot" || $2 == "chart") {
    sub(/^[|] /, "", $1); sub(/ [|]$/, "", $16); print $1 "\t" $11 "\t" $16 }' "$ROOT/bench/LOSSY_REPORT.md" > "$BUILD/pngquant-args.tsv"
cut -f1 "$BUILD/pngquant-args.tsv" | sed "s|^|$CORPUS/png/real/|" | xargs "$BUILD/step_cpu" "$BOUND" |
  sed 's|^.*/||' | sort > "$BUILD/step.tsv"
while IFS=$'\t' read -r file count dither; do
  flag=(); [ "$dither" = nofs ] && flag=(--nofs)
  best=
  for run in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$BUILD/time.txt" pngquant "${flag[@]}" --force --output "$BUILD/pq.png" "$count" -- \
      "$CORPUS/png/real/$file"
    t=$(awk '{print $1 + $2}' "$BUILD/time.txt")
    best=$(awk -v t="$t" -v b="${best:-1e9}" 'BEGIN { print (t < b) ? t : b }')
  done
  printf '%s\t%s\n' "$file" "$best"
done < "$BUILD/pngquant-args.tsv" | sort > "$BUILD/pngquant.tsv"
join -t $'\t' "$BUILD/step.tsv" "$BUILD/pngquant.tsv" | awk -F'\t' '
  { printf "%s\tcount %s\tstep %.3f s\tengine %.3f s\tpngquant %.3f s\tstep/pngquant %.2f\n", $1, $2, $4, $5, $7, $4 / $7
    s += $4; e += $5; p += $7; n++; if ($4 > $7) slower++; if ($4 + $5 > $7) both++ }
  END { printf "%d files: step %.3f s, engine %.3f s, pngquant %.3f s; step slower on %d, step + engine slower on %d\n",
        n, s, e, p, slower, both }'
