# How long Ctrl-C takes to stop a batch: a child R process runs a batch, the parent sends SIGINT after
# a while and measures until the child's interrupt handler runs. Every file must then be old or new
# and no temporary file may remain. Usage (from the repository, with the package installed):
#   R_LIBS=build/rlib Rscript bench/interrupt.R [runs]
runs <- as.integer(commandArgs(TRUE)[1])
if (is.na(runs)) runs <- 3L
images <- normalizePath("tests/images")
big_png <- file.path(images, "png/real/plasma_elarun_rgba_2560x1600.png")
big_jpg <- file.path(images, "jpeg/plasma_grey_grayscale_2560x1600.jpg")

measure <- function(call, source, copies, after) {
  dir <- tempfile("interrupt-bench-")
  dir.create(dir)
  files <- file.path(dir, sprintf("copy%d.%s", seq_len(copies), tools::file_ext(source)))
  file.copy(source, files)
  status <- tempfile("status-")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(minkpix)",
    sprintf("files <- %s", paste(deparse(files), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), '%s.pid')", status),
    "at <- NA_real_",
    sprintf("outcome <- tryCatch({ %s; 'finished' }, interrupt = function(e) { at <<- as.numeric(Sys.time()); 'interrupted' })", call),
    sprintf("writeLines(c(outcome, sprintf('%%.3f', at)), '%s')", status)
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE)
  while (!file.exists(paste0(status, ".pid"))) Sys.sleep(0.02)
  pid <- as.integer(readLines(paste0(status, ".pid")))
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(status) || length(readLines(status)) < 2L) Sys.sleep(0.02)
  lines <- readLines(status)
  # Workers left to finish a trial write nothing; give them time before looking at the files.
  Sys.sleep(10)
  stray <- setdiff(list.files(dir, all.files = TRUE, no.. = TRUE), basename(files))
  original <- readBin(source, "raw", file.size(source))
  changed <- sum(vapply(files, function(f) !identical(readBin(f, "raw", file.size(f)), original), TRUE))
  unlink(dir, recursive = TRUE)
  data.frame(outcome = lines[1], delay_s = round(as.numeric(lines[2]) - sent, 3), rewritten = changed,
             stray_files = length(stray))
}

cases <- list(
  list("minkpng, 4 large PNGs, level 6, SIGINT after 2 s",
       "minkpng(files, level = 6, verbose = FALSE)", big_png, 4, 2),
  list("minkpng, 1 large PNG, level 6, SIGINT after 8 s (mid-file)",
       "minkpng(files, level = 6, verbose = FALSE)", big_png, 1, 8),
  list("minkpng_impl, 4 large PNGs, level 6, SIGINT after 2 s",
       "minkpng_impl(files, files, 6L, FALSE, FALSE, FALSE, 0)", big_png, 4, 2),
  list("minkjpg, 12 large JPEGs, SIGINT after 2 s",
       "minkjpg(files, quality = 75, verbose = FALSE)", big_jpg, 12, 2)
)
for (case in cases) {
  rows <- do.call(rbind, lapply(seq_len(runs), function(i) measure(case[[2]], case[[3]], case[[4]], case[[5]])))
  cat(sprintf("%s: delays %s s (outcomes: %s; rewritten files %s; stray files %d)\n", case[[1]],
              paste(format(rows$delay_s, nsmall = 3), collapse = ", "), paste(unique(rows$outcome), collapse = "/"),
              paste(rows$rewritten, collapse = ","), sum(rows$stray_files)))
}
