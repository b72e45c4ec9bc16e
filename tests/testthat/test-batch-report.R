# What a user sees of a batch: report lines as files finish with the results in batch order, a
# status line where no bar can be drawn, names of one file done and counted once, missed targets
# flagged, and the small mistakes a call can make refused with a clear text.

test_that("report lines come as files finish; the results stay in the order of the batch", {
  dir <- scratch_dir()
  # One thread starts the largest file first, so it is reported first though it comes last.
  files <- place(sample_file(c("histogram.png", "horse.png")), dir)
  lines <- capture.output(res <- minkpng(files, level = 1, threads = 1, cache = FALSE), type = "message")
  expect_match(lines[1], "^horse[.]png [|]")
  expect_match(lines[2], "^histogram[.]png [|]")
  expect_identical(res$input, files)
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

test_that("names of one file are optimised and counted once; the savings are what the disk freed", {
  skip_on_os("windows")
  skip_if(Sys.which("du") == "", "du is not installed")
  dir <- scratch_dir()
  place(sample_file(c("histogram.png", "horse.png")), file.path(dir, "site"))
  site <- file.path(dir, "site")
  dir.create(file.path(site, "sub"))
  stopifnot(file.link(file.path(site, "histogram.png"), file.path(site, "sub", "hard.png")),
            file.symlink("../horse.png", file.path(site, "sub", "link.png")))
  # du counts a file with two names once, and a symbolic link as the link itself.
  used <- function() as.numeric(strsplit(system2("du", c("-sb", shQuote(site)), stdout = TRUE), "\t")[[1]][1])
  before <- used()
  dry <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE, dry_run = TRUE)
  expect_identical(used(), before)
  real <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE)
  freed <- before - used()
  expect_identical(real$status, c("optimized", "optimized", "skipped", "skipped"))
  expect_identical(real$note[3:4], c("same file as histogram.png", "same file as horse.png"))
  expect_identical(dry[c("status", "note")], real[c("status", "note")])
  done <- !is.na(real$size_after)
  expect_gt(freed, 0)
  expect_identical(sum(real$size_before[done] - real$size_after[done]), freed)
  expect_match(capture.output(print(real))[6], sprintf("[(]%s saved", minkpix:::format_size(freed)))
})

test_that("a missed target is flagged in a column, marked in the print and counted in one warning", {
  dir <- scratch_dir()
  files <- place(c(a.jpg = sample_file("grace-hopper.jpg"), b.jpg = sample_file("video-frame-gray.jpg"),
                   c.png = sample_file("horse.png")), dir)
  small <- file.size(files[2]) + 10
  expect_warning(
    res <- minkpix(files, file.path(dir, "out"), max_size = small, min_quality = 50, verbose = FALSE,
                   cache = FALSE),
    class = "minkpix_warning_target"
  )
  expect_identical(res$target_missed, c(TRUE, FALSE, NA))
  w <- tryCatch(minkpix(files, file.path(dir, "out2"), max_size = small, min_quality = 50, verbose = FALSE,
                        cache = FALSE), warning = identity)
  expect_identical(conditionMessage(w), sprintf("1 of 2 JPEG files missed `max_size` (%s); see the `target_missed` column.",
                                                minkpix:::format_size(small)))
  expect_identical(basename(w$results$input), "a.jpg")
  printed <- capture.output(print(res))
  expect_match(printed[grepl("a[.]jpg", printed)], "target missed: does not fit")
  expect_false(any(grepl("target missed", printed[!grepl("a[.]jpg", printed)])))
  expect_match(printed[length(printed)], "; 1 missed its target$")

  # A similarity no quality keeps is missed too; one every quality keeps is not.
  expect_warning(res <- minkjpg(files[1], file.path(dir, "s.jpg"), min_ssim = 1, verbose = FALSE, cache = FALSE),
                 "^1 of 1 JPEG file missed `min_ssim` [(]1[)]")
  expect_true(res$target_missed)
  expect_no_warning(res <- minkjpg(files[1], file.path(dir, "t.jpg"), min_ssim = 0.5, verbose = FALSE, cache = FALSE))
  expect_false(res$target_missed)
})

test_that("small mistakes get the text a user can act on", {
  dir <- scratch_dir()
  cases <- list(
    list(call = quote(minkpng(file.path(dir, "no-such-site"))), class = "minkpix_error_argument",
         text = "^Input folder does not exist: .*no-such-site"),
    list(call = quote(minkjpg(dir, max_size = "50KB", quality = 80, min_quality = 90)), class = "minkpix_error_argument",
         text = "^`min_quality` [(]90[)] must not be above `quality` [(]80[)]")
  )
  for (case in cases) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(err, c(case$class, "minkpix_error", "error", "condition"), exact = TRUE)
    expect_match(conditionMessage(err), case$text)
  }
  # A GIF named .png is skipped with its content by minkpng() as by minkpix().
  writeBin(as.raw(c(0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0)), file.path(dir, "fake.png"))
  for (fun in list(minkpng, minkpix)) {
    res <- fun(dir, cache = FALSE, verbose = FALSE)
    expect_identical(res$status, "skipped")
    expect_identical(res$note, "content is GIF, neither PNG nor JPEG")
  }
})
