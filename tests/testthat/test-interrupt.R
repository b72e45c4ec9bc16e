# Ctrl-C in the middle of a level-6 batch of large files, in a child R process: the interrupt
# reaches R within a second, every file is old or new, no temporary file stays behind, and the
# session goes on working. Both the user function and the stop-at-first-failure routine.

# The signal goes out once the child's report shows its first file done, so the batch is surely
# under way (the next file being worked on) whatever the machine's load.
interrupt_child <- function(fun, files) {
  dir <- dirname(files[1])
  status <- tempfile("status-")
  script <- tempfile("child-", fileext = ".R")
  writeLines(c(
    "library(minkpix)",
    sprintf("files <- %s", paste(deparse(files), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), '%s.pid')", status),
    "at <- NA_real_",
    "outcome <- tryCatch({",
    if (fun == "minkpng") "  minkpng(files, level = 6, verbose = TRUE)" else
      "  minkpng_impl(files, files, 6L, FALSE, FALSE, TRUE, 0)",
    "  'finished'",
    "}, interrupt = function(e) { at <<- as.numeric(Sys.time()); 'interrupted' })",
    "after <- tryCatch({",
    "  minkpng(system.file('extdata', 'horse.png', package = 'minkpix'), tempfile(fileext = '.png'), verbose = FALSE)",
    "  'works'",
    "}, error = conditionMessage)",
    sprintf("writeLines(c(outcome, sprintf('%%.3f', at), after), '%s')", status)
  ), script)
  log <- paste0(status, ".log")
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = log, stderr = log,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  pid_file <- paste0(status, ".pid")
  first_done <- function() file.exists(log) && any(grepl(basename(files[1]), readLines(log, warn = FALSE)))
  deadline <- Sys.time() + 120
  while (!(file.exists(pid_file) && first_done()) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!first_done()) stop("the child never reported its first file: ", if (file.exists(log)) paste(readLines(log), collapse = "\n"))
  pid <- as.integer(readLines(pid_file))
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  deadline <- Sys.time() + 60
  while ((!file.exists(status) || length(readLines(status)) < 3L) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!file.exists(status)) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(outcome = "still running 60 s after the signal", delay = Inf, after = NA_character_))
  }
  lines <- readLines(status)
  list(outcome = lines[1], delay = as.numeric(lines[2]) - sent, after = lines[3])
}

test_that("Ctrl-C stops a level-6 batch within a second, leaving every file old or new", {
  skip_if_not_installed("png")
  big <- corpus_file("png", "real", "plasma_elarun_rgba_2560x1600.png")
  pixels <- rgba_pixels(big)
  for (fun in c("minkpng", "minkpng_impl")) {
    dir <- scratch_dir()
    # Equal files: whatever order a batch starts them in, the first file's report line comes while
    # the last ones are still to do. (A small file first would be reported last by a batch that
    # starts its largest files first, when nothing is left to interrupt.)
    files <- file.path(dir, sprintf("copy%d.png", 1:4))
    stopifnot(all(file.copy(big, files)))
    result <- interrupt_child(fun, files)
    expect_identical(result$outcome, "interrupted", label = fun)
    # From the signal to R's interrupt condition (bench/interrupt.R measures the delay closely).
    expect_lt(result$delay, 1, label = paste(fun, "delay in seconds"))
    expect_identical(result$after, "works", label = fun)
    for (f in files) {
      same <- identical(read_bytes(f), read_bytes(big)) || identical(rgba_pixels(f), pixels)
      expect_true(same, label = paste(fun, basename(f)))
    }
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), basename(files))
  }
})
