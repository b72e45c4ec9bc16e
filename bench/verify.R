# What the output checks cost, written to bench/VERIFY_REPORT.md: processor time (user + system) of
# level 2 over the real PNGs of the corpus, and of the JPEG paths over its readable JPEGs, each file
# run in memory with `verify = TRUE` and `verify = FALSE` one after the other (the order alternating
# from one round to the next), on one thread, so that the same load on a shared machine falls on both.
#   Rscript bench/verify.R [corpus folder] [rounds]
# with R_LIBS pointing at the installed package (make install: build/rlib).
args <- commandArgs(trailingOnly = TRUE)
corpus <- if (length(args) >= 1L) args[[1L]] else "tests/images"
rounds <- if (length(args) >= 2L) as.integer(args[[2L]]) else 2L
report <- Sys.getenv("VERIFY_REPORT", "bench/VERIFY_REPORT.md")
suppressPackageStartupMessages(library(minkpix))
options(minkpix.threads = 1L)

cpu <- function(expr) {
  start <- proc.time()
  force(expr)
  spent <- proc.time() - start
  spent[["user.self"]] + spent[["sys.self"]]
}

bytes_of <- function(path) readBin(path, "raw", file.size(path))

# Every file the function takes (damaged ones are left out: they fail before any output exists).
usable <- function(files, run) Filter(function(f) !inherits(tryCatch(run(bytes_of(f), TRUE), error = identity), "error"), files)

measure <- function(label, files, run) {
  inputs <- lapply(files, bytes_of)
  totals <- c(on = 0, off = 0)
  worst <- 0
  for (round in seq_len(rounds)) {
    for (i in seq_along(inputs)) {
      order <- if ((round + i) %% 2L == 0L) c(TRUE, FALSE) else c(FALSE, TRUE)
      spent <- c(on = 0, off = 0)
      for (verify in order) spent[[if (verify) "on" else "off"]] <- cpu(run(inputs[[i]], verify))
      totals <- totals + spent
      if (spent[["off"]] > 0.05) worst <- max(worst, spent[["on"]] / spent[["off"]] - 1)
    }
  }
  data.frame(work = label, files = length(files), rounds = rounds, seconds_off = round(totals[["off"]], 2),
             seconds_on = round(totals[["on"]], 2), cost = sprintf("%+.1f %%", 100 * (totals[["on"]] / totals[["off"]] - 1)),
             worst_file = sprintf("%+.1f %%", 100 * worst))
}

pngs <- list.files(file.path(corpus, "png", "real"), "\\.png$", full.names = TRUE)
jpgs <- list.files(file.path(corpus, "jpeg"), "\\.jpe?g$", full.names = TRUE)
level2 <- function(x, verify) minkpng_raw(x, level = 2, verify = verify)
lossy <- function(x, verify) minkpng_raw(x, level = 2, lossy = 2, verify = verify)
rewrite <- function(x, verify) minkjpg_raw(x, lossless = TRUE, verify = verify)
default <- function(x, verify) minkjpg_raw(x, verify = verify)
jpgs <- usable(jpgs, rewrite)

rows <- rbind(measure("PNG level 2", pngs, level2),
              measure("PNG level 2, lossy = 2", pngs, lossy),
              measure("JPEG lossless rewrite (every output checked)", jpgs, rewrite),
              measure("JPEG default (quality 75; only rewrites checked)", jpgs, default))
table <- c("| work | files | rounds | CPU s, verify = FALSE | CPU s, verify = TRUE | cost | worst file (> 50 ms) |",
           "|---|---|---|---|---|---|---|",
           sprintf("| %s | %d | %d | %.2f | %.2f | %s | %s |", rows$work, rows$files, rows$rounds, rows$seconds_off,
                   rows$seconds_on, rows$cost, rows$worst_file))
writeLines(table)
writeLines(c("# What the output checks cost", "",
             sprintf("`Rscript bench/verify.R %s %d` (%s, R %s, one thread; processor time, user + system).",
                     corpus, rounds, format(Sys.time(), "%Y-%m-%d", tz = "UTC"), getRversion()), "",
             table), report)
