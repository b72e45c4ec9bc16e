# What the real run right after a dry run costs, against the dry run itself: minkpix() over a small
# site, first with dry_run = TRUE (which records every output in an empty cache), then for real. The
# real run finds every output recorded and only reads, checks and writes. Two sites of twelve files
# each, nested in folders: real web images (8 PNGs, 4 JPEGs, 40 to 470 KB) and small ones (icons,
# thumbnails: 9 PNGs, 3 JPEGs, 245 KB in all), on 2 threads and as a user calls it (every core), at
# the default level.
# Each row gives the medians of `runs` fresh sites, with a new cache each. A second table runs the
# real run in a new Rscript process, as a script or a build step would after the dry run of an
# earlier session, and says where its start-up goes: loading the package, counting the cores (the
# first call loads parallelly, which runs nproc), asking whether a future plan is set, and the batch
# itself, which opens the cache. Writes bench/DRY_RUN_REPORT.md.
# Usage (from the repository, with the package installed):
#   R_LIBS=build/rlib Rscript bench/dry_run.R [runs] [report]
args <- commandArgs(TRUE)
runs <- if (length(args) >= 1L) as.integer(args[[1]]) else 9L
report <- if (length(args) >= 2L) args[[2]] else "bench/DRY_RUN_REPORT.md"
suppressPackageStartupMessages(library(minkpix))
images <- normalizePath("tests/images")
work <- tempfile("minkpix-dry-run-bench-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

sites <- list(
  "web images" = c(
    "png/real/skimage_coffee_photo_rgb_600x400.png", "png/real/r_scatter_faithful_cairo_800x600.png",
    "png/real/gnomedocs_color-camera_rgb_300x202.png", "png/real/oxygen_printer_rgba_iccp_256.png",
    "png/real/mpl_logo2_rgba_560x120.png", "png/real/r_barplot_VADeaths_default_1024x768.png",
    "png/real/skimage_text_grey8_448x172.png", "png/real/goimage_benchRGB_adam7_rgb_256.png",
    "jpeg/skimage_rocket_photo_icc.jpg", "jpeg/goimage_video-001_progressive_444.jpg",
    "jpeg/mpl_grace_hopper_photo.jpg", "jpeg/debianbase_joy_sddm-preview_progressive_900x506.jpg"),
  "small images" = c(
    "png/real/oxygen_address-book-new_rgba16_64.png", "png/real/mpl_minduka_present_rgba_128.png",
    "png/real/goimage_benchGray_grey8_256.png", "png/real/goimage_benchPaletted_palette8_256.png",
    "png/real/oxygen_printer_rgba_iccp_256.png", "png/real/mpl_logo2_rgba_560x120.png",
    "png/real/skimage_text_grey8_448x172.png", "png/real/goimage_video-001_rgb_150x103.png",
    "png/real/debianbase_homeworld_password-field_palette1_iccp.png",
    "jpeg/goimage_video-001_progressive_444.jpg", "jpeg/goimage_video-005_grayscale.jpg",
    "jpeg/gimphelp_taj_grayscale_2x2.jpg"))
folders <- c("", "assets", "assets/img", "blog")

new_site <- function(files) {
  root <- tempfile("site-", tmpdir = work)
  to <- file.path(root, rep_len(folders, length(files)), basename(files))
  for (d in unique(dirname(to))) dir.create(d, recursive = TRUE, showWarnings = FALSE)
  stopifnot(all(file.copy(file.path(images, files), to)))
  root
}

elapsed <- function(expr) {
  start <- Sys.time()
  force(expr)
  as.numeric(Sys.time() - start, units = "secs")
}

measure <- function(files, threads) {
  one <- function(run) {
    root <- new_site(files)
    options(minkpix.cache_dir = file.path(work, paste0("cache-", basename(root))))
    dry <- NULL
    real <- NULL
    dry_s <- elapsed(dry <- minkpix(root, dry_run = TRUE, threads = threads, verbose = FALSE))
    real_s <- elapsed(real <- minkpix(root, threads = threads, verbose = FALSE))
    if (run == 0L) return(NULL)
    # The real run must write what the dry run promised.
    stopifnot(identical(real$size_after, dry$size_after), all(file.size(real$output) == real$size_after))
    c(dry = dry_s, real = real_s, bytes = sum(file.size(file.path(images, files))))
  }
  # The first run in the process pays for loading what later batches find loaded.
  one(0L)
  t(vapply(seq_len(runs), one, numeric(3)))
}

cores <- parallelly::availableCores()
load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("unknown")
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}
rows <- list()
for (name in names(sites)) {
  for (threads in list(2L, NULL)) {
    m <- measure(sites[[name]], threads)
    dry <- stats::median(m[, "dry"])
    real <- stats::median(m[, "real"])
    rows[[length(rows) + 1L]] <- data.frame(
      site = sprintf("%s (%d files, %.0f KB)", name, length(sites[[name]]), m[1, "bytes"] / 1024),
      threads = if (is.null(threads)) sprintf("default (%d)", cores) else as.character(threads), dry_run_ms = round(1000 * dry, 1), real_run_ms = round(1000 * real, 1),
      ratio = round(stats::median(m[, "real"] / m[, "dry"]), 3), worst_ratio = round(max(m[, "real"] / m[, "dry"]), 3))
    message(sprintf("%s, threads %s: dry %.1f ms, real %.1f ms", name, rows[[length(rows)]]$threads, 1000 * dry,
                    1000 * real))
  }
}
table <- do.call(rbind, rows)

# ---- The real run in a new R process ----

rscript <- file.path(R.home("bin"), "Rscript")
# Times each step of a new process's real run, in milliseconds, one step per line of output.
child <- function(code) {
  script <- tempfile("child-", tmpdir = work, fileext = ".R")
  writeLines(c(
    "step <- function(name, expr) { s <- proc.time()[['elapsed']]; force(expr);",
    "  cat(name, 1000 * (proc.time()[['elapsed']] - s), '\\n') }",
    code), script)
  out <- system2(rscript, script, stdout = TRUE)
  setNames(as.numeric(sub("^\\S+ ", "", out)), sub(" .*$", "", out))
}
new_process <- function(files) {
  one <- function(run) {
    root <- new_site(files)
    cache <- file.path(work, paste0("cache-", basename(root)))
    options(minkpix.cache_dir = cache)
    dry_s <- elapsed(minkpix(root, dry_run = TRUE, verbose = FALSE))
    steps <- child(c(
      "step('library', suppressPackageStartupMessages(library(minkpix)))",
      sprintf("options(minkpix.cache_dir = %s)", deparse(cache)),
      "step('cores', minkpix:::available_cores())",
      "step('future', minkpix:::future_plan_set())",
      sprintf("step('batch', minkpix(%s, verbose = FALSE))", deparse(root))))
    # Where the core count goes (loading parallelly, its first call, of which the child process
    # nproc), and what asking for a plan costs when the future namespace is loaded to do it.
    other <- child(c(
      "suppressPackageStartupMessages(library(minkpix))",
      "step('parallelly', loadNamespace('parallelly'))",
      "step('count', parallelly::availableCores())",
      "step('nproc', system('nproc', intern = TRUE))",
      "step('future', requireNamespace('future', quietly = TRUE) && !inherits(future::plan(), 'sequential'))"))
    c(dry = 1000 * dry_s, steps, other_parallelly = other[["parallelly"]], other_count = other[["count"]],
      other_nproc = other[["nproc"]], other_future = other[["future"]])
  }
  t(vapply(seq_len(runs), one, numeric(9)))
}
fresh_rows <- list()
for (name in names(sites)) {
  m <- new_process(sites[[name]])
  med <- apply(m, 2, stats::median)
  now <- m[, "library"] + m[, "cores"] + m[, "future"] + m[, "batch"]
  before <- now - m[, "future"] + m[, "other_future"]
  fresh_rows[[name]] <- sprintf(
    "| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f (%.3f) | %.1f (%.3f) |", name, med[["dry"]], med[["library"]],
    med[["cores"]], med[["future"]], med[["batch"]], stats::median(now), stats::median(now / m[, "dry"]),
    stats::median(before), stats::median(before / m[, "dry"]))
  message(fresh_rows[[name]])
  parts <- med[c("other_parallelly", "other_count", "other_nproc", "other_future")]
}
lines <- c(
  "# The real run after a dry run",
  "",
  sprintf("`bench/dry_run.R` (%d fresh sites per row, medians; %s, %d cores, load %s at the start).",
          runs, format(Sys.Date()), cores, load_average()),
  "`minkpix(site, dry_run = TRUE)` with an empty cache, then `minkpix(site)`; `ratio` is the real run's",
  "time over the dry run's, `worst_ratio` the largest of the runs.",
  "",
  "| site | threads | dry run (ms) | real run (ms) | ratio | worst ratio |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %s | %.1f | %.1f | %.3f | %.3f |", table$site, table$threads, table$dry_run_ms, table$real_run_ms,
          table$ratio, table$worst_ratio),
  "",
  "## In a new R process",
  "",
  "The dry run in this session as above (default threads), then the real run in a new `Rscript`, each step",
  "timed inside it (R's own start-up, the same for any script, left out). `cores` is the first core count",
  "(parallelly's), `future` asks whether a plan is set (without loading future when nothing may have set",
  "one), `batch` is `minkpix(site)` itself (it opens the cache). `before` asks for the plan as before, by",
  "loading future, timed in another new process of the same run. Times in ms; in brackets the ratio to the",
  "dry run. Where the core count goes, timed step by step in that other process (medians of the last site):",
  sprintf("loading parallelly %.1f ms, its first `availableCores()` %.1f ms, of which the child process `nproc`",
          parts[["other_parallelly"]], parts[["other_count"]]),
  sprintf("about %.1f ms (timed alone); loading future to ask for the plan %.1f ms.", parts[["other_nproc"]],
          parts[["other_future"]]),
  "",
  "| site | dry run | library | cores | future | batch | real run in a new process | before |",
  "|---|---|---|---|---|---|---|---|",
  unlist(fresh_rows))
writeLines(lines, report)
cat(lines, sep = "\n")
