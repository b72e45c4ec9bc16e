# Ctrl-C in the middle of a level-6 batch of photos, in a child R process: the interrupt
# reaches R, every file is old or new, no temporary file stays behind, the session goes on working,
# and the user function accounts for the batch in one line and keeps its rows. Both the user function
# and the stop-at-first-failure routine.
#
# The child runs as this session does (cache off, two threads), so no file can come from a record
# of an earlier run and end the batch before the signal. How fast the interrupt arrives is measured
# in bench/interrupt.R, not here.

interrupt_child <- function(fun, files) {
  status <- tempfile("status-")
  script <- tempfile("child-", fileext = ".R")
  writeLines(c(
    "options(minkpix.cache = FALSE, minkpix.threads = 2L)",
    "library(minkpix)",
    sprintf("files <- %s", paste(deparse(files), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), '%s.pid')", status),
    "outcome <- tryCatch({",
    if (fun == "minkpng") "  minkpng(files, level = 6, verbose = TRUE)" else
      "  minkpng_impl(files, files, 6L, FALSE, FALSE, TRUE, 0)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    sprintf("saveRDS(minkpix_last_result(), '%s.rds')", status),
    "after <- tryCatch({",
    "  minkpng(system.file('extdata', 'horse.png', package = 'minkpix'), tempfile(fileext = '.png'), verbose = FALSE)",
    "  'works'",
    "}, error = conditionMessage)",
    sprintf("writeLines(c(outcome, after), '%s')", status)
  ), script)
  log <- paste0(status, ".log")
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = log, stderr = log,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  pid_file <- paste0(status, ".pid")
  log_text <- function() if (file.exists(log)) paste(readLines(log, warn = FALSE), collapse = "\n") else ""
  pid <- NA_integer_
  alive <- function() !is.na(pid) && isTRUE(tools::pskill(pid, 0L))
  # The child never outlives the test, whatever happens to it.
  on.exit(if (alive()) tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # The signal goes out once the child's report shows a file done: the batch is surely under way,
  # the other files still to finish.
  first_done <- function() grepl("copy\\d[.]png [|]", log_text())
  wait_until(function() file.exists(pid_file) && length(readLines(pid_file)) == 1L && first_done())
  if (file.exists(pid_file)) pid <- as.integer(readLines(pid_file))
  if (!first_done()) return(list(outcome = paste("never reported a file:", log_text())))
  tools::pskill(pid, tools::SIGINT)
  complete <- function() file.exists(status) && length(readLines(status)) == 2L
  wait_until(function() complete() || !alive(), seconds = 60)
  # The child may write its status just as it ends.
  if (!complete() && !alive()) Sys.sleep(0.5)
  if (!complete()) {
    what <- if (alive()) "still running 60 s after the signal" else "ended without its status"
    return(list(outcome = paste0(what, ": ", log_text())))
  }
  lines <- readLines(status)
  list(outcome = lines[1], after = lines[2], log = log_text(), last = readRDS(paste0(status, ".rds")))
}

test_that("Ctrl-C stops a level-6 batch, leaving every file old or new and the user informed", {
  skip_if_not_installed("png")
  big <- corpus_file("png", "real", "skimage_coffee_photo_rgb_600x400.png")
  pixels <- rgba_pixels(big)
  for (fun in c("minkpng", "minkpng_impl")) {
    dir <- scratch_dir()
    # Equal files of a few seconds each: two threads finish two at about the same time and leave four
    # to do; the routine, one file at a time, five.
    files <- file.path(dir, sprintf("copy%d.png", 1:6))
    stopifnot(all(file.copy(big, files)))
    result <- interrupt_child(fun, files)
    expect_identical(result$outcome, "interrupted", label = fun)
    if (!identical(result$outcome, "interrupted")) next
    expect_identical(result$after, "works", label = fun)
    new <- vapply(files, function(f) !identical(read_bytes(f), read_bytes(big)), logical(1), USE.NAMES = FALSE)
    for (k in seq_along(files)) {
      expect_true(!new[k] || identical(rgba_pixels(files[k]), pixels), label = paste(fun, basename(files[k])))
    }
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), basename(files))
    if (fun == "minkpng") {
      # The rows say which files were replaced; the line counts them and what they saved.
      last <- result$last
      expect_s3_class(last, "minkpix_results")
      expect_identical(last$input, files)
      expect_identical(last$status == "optimized", new)
      expect_true(all(last$note[last$status == "skipped"] == "not processed: the batch was interrupted"))
      saved <- sum(last$size_before[new] - last$size_after[new])
      expect_match(result$log, sprintf("Interrupted: %d files? replaced, %d untouched, %s saved[.] minkpix_last_result\\(\\)",
                                       sum(new), sum(!new), minkpix:::format_size(saved)))
      expect_gt(sum(new), 0L)
      expect_lt(sum(new), length(files))
    }
  }
})
