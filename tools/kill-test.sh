#!/usr/bin/env bash
# Kills R with SIGKILL in the middle of an in-place batch of large PNG files, several times at
# different moments, and checks that every file is then either its old self or exactly the file that
# an uninterrupted run writes, that it still decodes (pngcheck), and what is left beside the files.
# A normal failure in the middle of a batch must leave no temporary file at all; a killed process
# cannot clean up, so a temporary file may remain after a kill, and must then carry the recognisable
# name of the package's temporary files (".<name>.<12 hex digits>.tmp").
#   tools/kill-test.sh [LEVEL] [FILES] [KILLS]     (defaults: 6, 6 largest corpus PNGs, 4 kills)
# Needs the package installed in build/rlib (make install), or in the library MINKPIX_RLIB names.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
level=${1:-6}
nfiles=${2:-6}
kills=${3:-4}
rlib=${MINKPIX_RLIB:-$here/build/rlib}
corpus=${MINKPIX_CORPUS:-$here/tests/images}
work=$(mktemp -d "$here/build/kill-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/orig" "$work/ref" "$work/batch"

mapfile -t files < <(ls -S "$corpus"/png/real/*.png | head -n "$nfiles")
for f in "${files[@]}"; do cp "$f" "$work/orig/"; done
names=$(cd "$work/orig" && ls)

# Without the record of work already done: a batch over a fresh copy of the originals would otherwise
# write the remembered outputs at once, and no kill would land in the middle of real work.
run_batch() {  # directory [on_error]; runs minkpng in place over it, in the foreground or as $! in the background
  R_LIBS=$rlib Rscript --vanilla -e "minkpix::minkpng(list.files('$1', full.names = TRUE), level = $level, verbose = FALSE, on_error = '${2:-continue}', cache = FALSE)"
}

cp "$work"/orig/* "$work/ref/"
start=$(date +%s.%N)
run_batch "$work/ref" >/dev/null
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
echo "kill-test: uninterrupted batch of $nfiles files at level $level: ${elapsed}s"

failures=0
leftover_total=0
caught_mid_batch=0
for k in $(seq 1 "$kills"); do
  rm -f "$work"/batch/* "$work"/batch/.[!.]*
  cp "$work"/orig/* "$work/batch/"
  at=$(echo "$elapsed * $k / ($kills + 1)" | bc -l)
  run_batch "$work/batch" >/dev/null 2>&1 &
  pid=$!
  sleep "$at"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  old=0 new=0
  for name in $names; do
    f=$work/batch/$name
    if cmp -s "$f" "$work/orig/$name"; then old=$((old + 1))
    elif cmp -s "$f" "$work/ref/$name"; then new=$((new + 1))
    else echo "kill-test: FAIL: $name is neither the old nor the new file"; failures=$((failures + 1)); fi
    pngcheck -q "$f" >/dev/null || { echo "kill-test: FAIL: $name does not decode"; failures=$((failures + 1)); }
  done
  leftovers=$(cd "$work/batch" && ls -A | grep -vxF "$names" || true)
  for l in $leftovers; do
    if [[ $l =~ ^\..+\.[0-9a-f]{12}\.tmp$ ]]; then leftover_total=$((leftover_total + 1))
    else echo "kill-test: FAIL: unexpected file $l left behind"; failures=$((failures + 1)); fi
  done
  echo "kill-test: kill $k after ${at:0:5}s: $old old, $new new, temporary files left: ${leftovers:-none}"
  [ "$old" -eq 0 ] || caught_mid_batch=$((caught_mid_batch + 1))
done
# A kill that only ever finds the batch finished proves nothing about writes in progress.
if [ "$caught_mid_batch" -eq 0 ]; then
  echo "kill-test: FAIL: no kill landed before the batch had finished"; failures=$((failures + 1))
fi

# A batch that fails at its last file (a truncated PNG) after replacing the others: the earlier files
# are the new ones, the broken one is untouched, and nothing else is left.
rm -f "$work"/batch/* "$work"/batch/.[!.]*
cp "$work"/orig/* "$work/batch/"
head -c 5000 "$work/orig/$(echo "$names" | head -n1)" > "$work/batch/zz_truncated.png"
# Stopping at the failure, so that R ends with an error; going on, it would only warn.
if run_batch "$work/batch" stop >/dev/null 2>&1; then
  echo "kill-test: FAIL: the batch with a truncated file succeeded"; failures=$((failures + 1))
fi
for name in $names; do
  cmp -s "$work/batch/$name" "$work/ref/$name" || { echo "kill-test: FAIL: $name not replaced before the failure"; failures=$((failures + 1)); }
done
left=$(cd "$work/batch" && ls -A | grep -vxF "$names" | grep -vx zz_truncated.png || true)
[ -z "$left" ] || { echo "kill-test: FAIL: a failed batch left $left"; failures=$((failures + 1)); }
echo "kill-test: failed batch: earlier files replaced, nothing left behind: $([ -z "$left" ] && echo yes || echo no)"

echo "kill-test: $kills kills, $failures failures, $leftover_total temporary files left by kills"
[ "$failures" -eq 0 ]
