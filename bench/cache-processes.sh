#!/usr/bin/env bash
# Four R processes, 600 small PNGs each, on one cache at the same time (half of each process's files
# shared with the others, so hits and records interleave): passes when no process saw the cache
# turned off and every file got its result. Run `make install` first.
#   bench/cache-processes.sh [processes] [files]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROCESSES=${1:-4}
FILES=${2:-600}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export R_LIBS=${R_LIBS:-$ROOT/build/rlib}

# The images: tiny random charts; file i of every process is the same image when i is even.
Rscript - "$WORK" "$PROCESSES" "$FILES" <<'R'
args <- commandArgs(TRUE)
work <- args[[1]]; processes <- as.integer(args[[2]]); files <- as.integer(args[[3]])
for (p in seq_len(processes)) {
  dir.create(file.path(work, sprintf("in%d", p)))
  for (i in seq_len(files)) {
    set.seed(if (i %% 2 == 0) i else p * 100000 + i)
    png::writePNG(array(runif(16 * 16 * 3), c(16, 16, 3)), file.path(work, sprintf("in%d/%04d.png", p, i)))
  }
}
R

run_one() {
  Rscript - "$WORK" "$1" <<'R'
args <- commandArgs(TRUE)
work <- args[[1]]; p <- args[[2]]
library(minkpix)
options(minkpix.cache_dir = file.path(work, "cache"))
off <- 0L
results <- withCallingHandlers(
  minkpng(file.path(work, paste0("in", p)), file.path(work, paste0("out", p)), level = 1, threads = 1,
          verbose = FALSE),
  minkpix_message_cache = function(m) { off <<- off + 1L; message("process ", p, ": ", conditionMessage(m)) })
cat(sprintf("process %s: %d files, %d failed, cache turned off %d times\n", p, nrow(results),
            sum(results$status == "failed"), off))
quit(status = if (off > 0L || any(results$status == "failed")) 1L else 0L)
R
}

pids=()
for p in $(seq 1 "$PROCESSES"); do
  run_one "$p" > "$WORK/log$p" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed=1; fi
  cat "$WORK/log$((i + 1))"
done
ls -l "$WORK/cache"
if [ "$failed" -ne 0 ]; then
  echo "FAILED: a process saw the cache turned off or a file failed" >&2
  exit 1
fi
echo "passed: $PROCESSES processes x $FILES files, the cache never turned off"
