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
  per_file <- matrix(0, length(inputs), 2L, dimnames = list(NULL, c("on", "off")))
  for (round in seq_len(rounds)) {
    for (i in seq_along(inputs)) {
      order <- if ((round + i) %% 2L == 0L) c(TRUE, FALSE) else c(FALSE, TRUE)
      for (verify in order) {
        column <- if (verify) "on" else "off"
        per_file[i, column] <- per_file[i, column] + cpu(run(inputs[[i]], verify))
      }
    }
  }
  totals <- colSums(per_file)
  # The file that pays most, among those that take long enough to be measured.
  timed <- which(per_file[, "off"] / rounds > 0.05)
  extra <- per_file[timed, "on"] / per_file[timed, "off"] - 1
  worst <- timed[which.max(extra)]
  data.frame(work = label, files = length(files), rounds = rounds, seconds_off = round(totals[["off"]], 2),
             seconds_on = round(totals[["on"]], 2), cost = sprintf("%+.1f %%", 100 * (totals[["on"]] / totals[["off"]] - 1)),
             worst_file = sprintf("%+.1f %% (%s, %.0f ms)", 100 * max(extra), basename(files[[worst]]),
                                  1000 * per_file[worst, "off"] / rounds))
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
table <- c("| work | files | rounds | CPU s, verify = FALSE | CPU s, verify = TRUE | cost | file that pays most (of those > 50 ms; its time unchecked) |",
           "|---|---|---|---|---|---|---|",
           sprintf("| %s | %d | %d | %.2f | %.2f | %s | %s |", rows$work, rows$files, rows$rounds, rows$seconds_off,
                   rows$seconds_on, rows$cost, rows$worst_file))
writeLines(table)
notes <- c(
  "What is checked: a lossless PNG output is decoded again by libspng and compared with the input",
  "(with `lossy`, with the quantised image the engine was given); a lossless JPEG rewrite is read again",
  "with the input and their DCT coefficients compared block by block. A JPEG re-encoded at a quality is",
  "not checked, so the default JPEG path pays only where the rewrite wins.",
  "",
  "`cost` is the extra processor time of the whole batch with the checks on; it decides the default",
  "(`verify = TRUE` when the cost stays within 5 % of level 2). The last column is the largest extra of",
  "one file among those taking more than 50 ms per run: there decoding two images is a large part of",
  "the work, and a file of a few tens of milliseconds also gives the noisiest figure.")
writeLines(c("# What the output checks cost", "",
             sprintf("`Rscript bench/verify.R %s %d` (%s, R %s, one thread; processor time, user + system).",
                     corpus, rounds, format(Sys.time(), "%Y-%m-%d", tz = "UTC"), getRversion()), "",
             table, "", notes), report)
