# The record of work already done, measured: first and second runs of minkpng() over the corpus's
# real PNGs at levels 2 and 6, a run over a fresh copy of the originals, and a run over 100 files
# each changed by one pixel, all with an empty cache at the start. Writes bench/CACHE_REPORT.md.
# Usage: Rscript bench/cache.R <corpus png/real folder> <report path>
args <- commandArgs(TRUE)
images <- normalizePath(args[[1]])
report <- args[[2]]
suppressPackageStartupMessages(library(minkpix))
threads <- as.integer(Sys.getenv("BENCH_THREADS", "2"))
work <- tempfile("minkpix-cache-bench-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

# Wall seconds and processor seconds (user + system of every thread of this process) of `expr`.
timed <- function(expr) {
  start <- proc.time()
  value <- force(expr)
  used <- proc.time() - start
  list(value = value, wall = used[["elapsed"]], cpu = used[["user.self"]] + used[["sys.self"]])
}

copy_tree <- function(from, to) {
  dir.create(to, recursive = TRUE)
  stopifnot(all(file.copy(list.files(from, full.names = TRUE), to)))
  to
}

bytes_of <- function(dir) {
  files <- sort(list.files(dir, full.names = TRUE))
  stats::setNames(lapply(files, function(f) readBin(f, "raw", file.size(f))), basename(files))
}

rows <- list()
add <- function(set, run, t, base = NULL, note = "") {
  res <- t$value
  rows[[length(rows) + 1L]] <<- data.frame(
    set = set, run = run, files = nrow(res),
    skipped_search = sum(res$note %in% "already optimised") ,
    wall = t$wall, cpu = t$cpu,
    wall_ratio = if (is.null(base)) NA else t$wall / base$wall,
    cpu_ratio = if (is.null(base)) NA else t$cpu / base$cpu,
    note = note, stringsAsFactors = FALSE)
  message(sprintf("%s, %s: %.2f s wall, %.2f s cpu", set, run, t$wall, t$cpu))
}

# Level 6 takes about ten times level 2's time: it runs over the smaller half of the files, which
# keeps the benchmark within minutes on a shared machine.
by_size <- list.files(images, full.names = TRUE)
by_size <- by_size[order(file.size(by_size))]
smaller_half <- file.path(work, "smaller-half")
dir.create(smaller_half)
stopifnot(all(file.copy(by_size[seq_len(length(by_size) %/% 2L)], smaller_half)))
sets <- list(list(level = 2L, dir = images, name = "png/real (%d files), level 2"),
             list(level = 6L, dir = smaller_half, name = "png/real, smaller half (%d files), level 6"))

for (s in sets) {
  level <- s$level
  options(minkpix.cache = TRUE, minkpix.cache_dir = file.path(work, paste0("cache-", level)))
  set <- sprintf(s$name, length(list.files(s$dir)))
  originals <- copy_tree(s$dir, file.path(work, paste0("orig-", level)))
  out <- file.path(work, paste0("out-", level))
  first <- timed(minkpng(originals, out, level = level, threads = threads, verbose = FALSE))
  add(set, "first (empty cache)", first)
  expected <- bytes_of(out)
  second <- timed(minkpng(out, level = level, threads = threads, verbose = FALSE))
  add(set, "second, over the outputs", second, first,
      note = if (identical(bytes_of(out), expected)) "outputs untouched" else "OUTPUTS CHANGED")
  fresh <- copy_tree(s$dir, file.path(work, paste0("fresh-", level)))
  again <- timed(minkpng(fresh, level = level, threads = threads, verbose = FALSE))
  add(set, "fresh copy of the originals", again, first,
      note = if (identical(bytes_of(fresh), expected)) "byte-identical to the first run" else "BYTES DIFFER")
}

# 100 files made from the smaller half of the corpus, each unique by one pixel, then changed by one
# more pixel: every file a miss.
options(minkpix.cache_dir = file.path(work, "cache-changed"))
sources <- rep_len(sort(list.files(smaller_half, full.names = TRUE)), 100L)
base_dir <- file.path(work, "base")
changed_dir <- file.path(work, "changed")
dir.create(base_dir)
dir.create(changed_dir)
nudge <- function(pixels, k) {
  d <- dim(pixels)
  i <- (k - 1L) %% d[1] + 1L
  j <- ((k - 1L) %/% d[1]) %% d[2] + 1L
  if (length(d) == 2L) pixels[i, j] <- 1 - pixels[i, j] else pixels[i, j, 1] <- 1 - pixels[i, j, 1]
  pixels
}
for (k in seq_along(sources)) {
  pixels <- png::readPNG(sources[[k]])
  name <- sprintf("%03d.png", k)
  unique_pixels <- nudge(pixels, k)
  png::writePNG(unique_pixels, file.path(base_dir, name))
  png::writePNG(nudge(unique_pixels, k + 1L), file.path(changed_dir, name))
}
changed_set <- "100 files changed by one pixel, level 2"
fill <- timed(minkpng(base_dir, file.path(work, "base-out"), level = 2L, threads = threads, verbose = FALSE))
add(changed_set, "first run over the unchanged files", fill)
uncached_dir <- copy_tree(changed_dir, file.path(work, "changed-uncached"))
uncached <- timed(minkpng(uncached_dir, level = 2L, threads = threads, verbose = FALSE, cache = FALSE))
add(changed_set, "changed files, cache = FALSE", uncached)
cached <- timed(minkpng(changed_dir, level = 2L, threads = threads, verbose = FALSE))
add(changed_set, "changed files, cache on", cached, uncached,
    note = if (identical(bytes_of(changed_dir), bytes_of(uncached_dir))) "same bytes as without the cache" else "BYTES DIFFER")

table <- do.call(rbind, rows)
fmt <- function(x) ifelse(is.na(x), "", sprintf("%.3f", x))
lines <- c(
  "# The cache: second runs",
  "",
  sprintf("Generated by `bench/cache.sh` on %s, %d threads, R %s. Each set starts with an empty cache.",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), threads, getRversion()),
  "Ratios are against the first run of the same set (the changed files: against the same run with",
  "`cache = FALSE`), measured in the same session; cpu is user + system time of every thread.",
  "The machine is shared with other builds, so wall times vary; the cpu ratios are the steadier figure.",
  "",
  "| set | run | files | skipped as already optimised | wall s | cpu s | wall ratio | cpu ratio | check |",
  "|---|---|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %s | %s | %d | %d | %.2f | %.2f | %s | %s | %s |", table$set, table$run, table$files,
          table$skipped_search, table$wall, table$cpu, fmt(table$wall_ratio), fmt(table$cpu_ratio), table$note),
  "",
  "Targets: second run over the outputs at most 0.03 of the first; a fresh copy of the originals at",
  "most 0.10, byte-identical.",
  "",
  "An animated PNG is left alone and never recorded, so a second run looks at it again (quickly: it is",
  "not searched). A file already at its best in its first run is recorded as such, so a fresh copy of",
  "it counts as already optimised. Among the 100 changed files, the copies of the 1x1 image cannot all",
  "be made unique by one pixel: those that repeat an earlier copy's bytes are found in the cache."
)
writeLines(lines, report)
cat(lines, sep = "\n")
