# What a user sees of a batch: report lines as files finish with the results in batch order and
# in columns, one line for a batch that changes nothing, the closing line, warnings that stay whole,
# progress by bytes, a status line where no bar can be drawn, and the screen after Ctrl-C.

test_that("report lines come as files finish, in columns; the results stay in the order of the batch", {
  dir <- scratch_dir()
  # One thread starts the largest file first, so it is reported first though it comes last.
  files <- place(c(histogram.png = sample_file("histogram.png"), h.png = sample_file("horse.png"),
                   tiny.png = test_path("fixtures", "two_frames_apng.png")), dir)
  lines <- capture.output(res <- minkpng(files, level = 1, threads = 1, cache = FALSE), type = "message")
  expect_identical(lines[1:3], c("h.png         | 16.2 KB ->  5.8 KB (-64.3%)",
                                 "histogram.png |  7.3 KB ->  4.8 KB (-33.9%)",
                                 "tiny.png      |   212 B ->   212 B (0%) [animated PNG left as it is]"))
  expect_identical(res$input, files)
})

test_that("a batch that changes nothing says so in one line, unless every line is asked for", {
  dir <- scratch_dir()
  local_cache()
  files <- place(sample_file(c("histogram.png", "horse.png", "grace-hopper.jpg")), file.path(dir, "site"))
  first <- capture.output(minkpix(files, level = 1), type = "message")
  expect_length(first, 4L)
  expect_identical(capture.output(minkpix(files, level = 1), type = "message"), "3 files already optimised")
  every <- capture.output(minkpix(files, level = 1, verbose = "all"), type = "message")
  expect_length(every, 4L)
  expect_match(every[1:3], "[(]0%[)] \\[already optimised\\]$")
  expect_identical(every[4], "3 files already optimised")
  # Once a file changes, the lines held back come too.
  place(c(new.png = sample_file("present.png")), file.path(dir, "site"))
  mixed <- capture.output(minkpix(file.path(dir, "site"), level = 1), type = "message")
  expect_length(mixed, 5L)
  expect_identical(sum(grepl("already optimised", mixed)), 3L)
  expect_match(mixed[5], "^4 files, ")
})

test_that("the closing line counts what happened, and a batch without sizes says only that", {
  rows <- function(status, before = 100, after = 50) {
    n <- length(status)
    data.frame(status = status, size_before = rep(before, n),
               size_after = ifelse(status == "failed" | (status == "skipped" & is.na(after)), NA, after))
  }
  cases <- list(
    list(rows("failed"), "1 file failed"),
    list(rows(c("failed", "failed")), "2 files failed"),
    list(rows(c("failed", "skipped"), after = NA), "2 files: 1 failed, 1 skipped"),
    list(rows(c("unchanged", "unchanged"), 987, 987), "2 files already optimised"),
    list(rows(c("unchanged", "unchanged", "skipped"), 987, 987), "2 files already optimised, 1 skipped"),
    list(rows("skipped", after = NA), "1 file skipped"),
    list(rows(c("optimized", "failed"), 2048, 1024), "2 files, 2.0 KB -> 1.0 KB (-50.0%), 1 failed"),
    list(rows(c("optimized", "unchanged"), 987, 987), "2 files, 1.9 KB -> 1.9 KB (0%)")
  )
  for (case in cases) expect_identical(minkpix:::summary_line(case[[1]]), case[[2]])
})

test_that("a warning about many files names a few, points at the rest and is never cut by R", {
  dir <- scratch_dir()
  long <- strrep("a-long-folder-name/", 6)
  broken <- file.path(dir, long, sprintf("broken-%d.png", 1:8))
  dir.create(dirname(broken[1]), recursive = TRUE)
  for (f in broken) writeBin(as.raw(1:40), f)
  for (limit in c(1000L, 300L)) {
    withr::local_options(warning.length = limit)
    w <- tryCatch(minkpng(broken, verbose = FALSE, cache = FALSE), warning = identity)
    text <- conditionMessage(w)
    expect_lte(nchar(text), limit)
    lines <- strsplit(text, "\n")[[1]]
    expect_identical(lines[1], "8 of 8 files failed:")
    expect_length(grep("^[*] ", lines), 3L)
    expect_identical(lines[length(lines)],
                     "... and 5 more. See the `message` column of the result, or minkpix_last_result().")
    expect_identical(nrow(w$results), 8L)
  }
})

test_that("progress counts bytes of input done, so the time left falls as large files finish", {
  withr::local_options(cli.progress_handlers_only = "logger", cli.progress_show_after = 0)
  capture.output(progress <- minkpix:::new_progress(3L, verbose = TRUE, environment(), bytes = 4000, show_bar = TRUE))
  log <- capture.output(progress$file_done(list(size_before = 3000, size_after = 1000)))
  expect_match(log, " 3000/4000 ", all = FALSE)
  log <- capture.output({
    progress$file_done(list(size_before = 500, size_after = NA))
    progress$done()
  })
  expect_match(log, " 3500/4000 terminated", all = FALSE)
})

test_that("the native batch beats between files, and the status line comes by time", {
  big <- corpus_file("png", "real", "plasma_elarun_rgba_2560x1600.png")
  file <- place(big, scratch_dir())
  beats <- 0L
  rows <- 0L
  report <- function(row, index, total) if (is.null(row)) beats <<- beats + 1L else rows <<- rows + 1L
  # Level 6 on 4 million pixels takes seconds, many beats of a quarter second.
  options <- minkpix:::batch_options(strip = "safe", level = 6L, threads = 1L)
  minkpix:::minkpix_batch_impl(file, file, "png", options, report)
  expect_gt(beats, 0L)
  expect_identical(rows, 1L)

  progress <- minkpix:::new_progress(3L, verbose = TRUE, environment(), interval = 0)
  expect_message(progress$beat(), "^0 of 3 files done, 0 B saved, \\d+ s so far")
  suppressMessages(progress$file_done(list(size_before = 2048, size_after = 1024)))
  expect_message(progress$beat(), "^1 of 3 files done, 1[.]0 KB saved")
  quiet <- minkpix:::new_progress(3L, verbose = FALSE, environment(), interval = 0)
  expect_silent(quiet$beat())
})

test_that("after Ctrl-C a terminal keeps no bar line; a console without cursor control is left alone", {
  shown <- function(ansi) {
    withr::local_options(cli.progress_handlers_only = "logger", cli.progress_show_after = 0, cli.ansi = ansi)
    capture.output(progress <- minkpix:::new_progress(2L, verbose = TRUE, environment(), bytes = 10, show_bar = TRUE))
    messages <- NULL
    output <- capture.output(messages <- capture.output(progress$interrupted(), type = "message"))
    paste(c(output, messages), collapse = "\n")
  }
  # R ended the bar's line when it took the interrupt: blank it, go up, blank the bar.
  expect_match(shown(TRUE), "\r\033[2K\033[1A\r\033[2K", fixed = TRUE)
  expect_false(grepl("\033[", shown(FALSE), fixed = TRUE))
})
