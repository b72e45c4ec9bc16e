# The record of work already done: what a later run skips, what it must not, several processes
# sharing it, a damaged one, and runs that leave it alone.

pngs <- function() {
  c(a.png = sample_file("histogram.png"), b.png = sample_file("present.png"),
    c.png = sample_file("icons", "user-trash.png"))
}

bytes_by_name <- function(paths) stats::setNames(lapply(paths, read_bytes), basename(paths))

test_that("a second run skips what the first did; a fresh copy of the originals gets the same bytes", {
  local_cache()
  dir <- scratch_dir()
  place(pngs(), file.path(dir, "orig"))
  first <- minkpng(file.path(dir, "orig"), file.path(dir, "out"), level = 1, verbose = FALSE)
  expect_true(all(first$status == "optimized"))
  written <- bytes_by_name(first$output)

  # Over the outputs, in place: nothing searched, nothing written.
  times <- file.mtime(first$output)
  Sys.sleep(1.1)
  again <- minkpng(file.path(dir, "out"), level = 1, verbose = FALSE)
  expect_identical(again$status, rep("unchanged", 3))
  expect_identical(again$note, rep("already optimised", 3))
  expect_identical(again$size_after, again$size_before)
  expect_identical(file.mtime(again$output), times)

  # A fresh copy of the originals: the first run's bytes and results, from the record.
  place(pngs(), file.path(dir, "copy"))
  copy <- minkpng(file.path(dir, "copy"), level = 1, verbose = FALSE)
  expect_identical(bytes_by_name(copy$output), written)
  expect_identical(copy[c("size_before", "size_after", "status", "note")],
                   first[c("size_before", "size_after", "status", "note")])

  # The JPEG side keeps its records apart, under its own options.
  jpg <- place(c(g.jpg = sample_file("grace-hopper.jpg")), file.path(dir, "jpg"))
  one <- minkjpg(jpg, quality = 70, verbose = FALSE)
  two <- minkjpg(jpg, quality = 70, verbose = FALSE)
  expect_identical(one$status, "optimized")
  expect_identical(c(two$status, two$note), c("unchanged", "already optimised"))
})

test_that("a changed pixel, another level or other options mean a full run", {
  skip_if_not_installed("png")
  local_cache()
  dir <- scratch_dir()
  place(pngs()["a.png"], dir)
  path <- file.path(dir, "a.png")
  minkpng(path, level = 1, verbose = FALSE)

  for (level in c(2L, 4L)) {
    res <- minkpng(path, level = level, verbose = FALSE)
    expect_false(identical(res$note, "already optimised"), info = level)
  }
  res <- minkpng(path, level = 1, alpha = TRUE, verbose = FALSE)
  expect_false(identical(res$note, "already optimised"))

  pixels <- rgba_pixels(path)
  pixels[1, 1, 1] <- 1 - pixels[1, 1, 1]
  png::writePNG(pixels, path)
  before <- read_bytes(path)
  changed <- minkpng(path, level = 1, verbose = FALSE)
  expect_false(identical(changed$note, "already optimised"))
  expect_identical(changed$status, "optimized")
  expect_lt(length(read_bytes(path)), length(before))
  expect_identical(rgba_pixels(path)[1, 1, 1], pixels[1, 1, 1])
})

test_that("two R processes writing the same cache at once lose nothing", {
  cache <- local_cache()
  dir <- scratch_dir()
  script <- file.path(dir, "run.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "options(minkpix.cache = TRUE, minkpix.cache_dir = args[[1]], minkpix.threads = 1L)",
    "res <- minkpix::minkpng(args[[2]], level = 1, verbose = FALSE)",
    "stopifnot(all(res$status == 'optimized'))",
    "file.create(args[[3]])"
  ), script)
  runs <- c("p1", "p2")
  for (run in runs) place(pngs(), file.path(dir, run))
  done <- file.path(dir, paste0(runs, ".done"))
  for (k in seq_along(runs)) start_rscript(script, c(cache, file.path(dir, runs[[k]]), done[[k]]))
  expect_true(wait_until(function() all(file.exists(done))))

  # What each process wrote, and each original it saw, is in the record.
  for (run in runs) {
    res <- minkpng(file.path(dir, run), level = 1, verbose = FALSE)
    expect_identical(res$note, rep("already optimised", 3), info = run)
  }
  place(pngs(), file.path(dir, "fresh"))
  fresh <- minkpng(file.path(dir, "fresh"), level = 1, verbose = FALSE)
  expect_identical(bytes_by_name(fresh$output), bytes_by_name(file.path(dir, "p1", names(pngs()))))
})

test_that("a damaged or unusable cache is turned off with one message and the batch goes on", {
  dir <- scratch_dir()
  damaged <- file.path(dir, "damaged")
  dir.create(damaged)
  writeBin(as.raw(rep(0x55, 4096)), file.path(damaged, "minkpix-cache.sqlite"))
  below_a_file <- file.path(dir, "a-file", "cache")
  writeLines("not a folder", file.path(dir, "a-file"))

  caches <- c(damaged = damaged, unmakeable = below_a_file)
  for (kind in names(caches)) {
    cache <- caches[[kind]]
    withr::local_options(minkpix.cache = TRUE, minkpix.cache_dir = cache)
    input <- place(pngs(), file.path(dir, paste0("in-", kind)))
    messages <- list()
    res <- withCallingHandlers(
      minkpng(input, level = 1, verbose = FALSE),
      message = function(m) {
        messages[[length(messages) + 1L]] <<- m
        invokeRestart("muffleMessage")
      }
    )
    expect_identical(res$status, rep("optimized", 3), info = cache)
    expect_length(messages, 1L)
    expect_s3_class(messages[[1L]], "minkpix_message_cache")
    expect_match(conditionMessage(messages[[1L]]), "cache", info = cache)
  }

  # Clearing mends the damaged one.
  withr::local_options(minkpix.cache = TRUE, minkpix.cache_dir = damaged)
  expect_true(minkpix_cache_clear())
  input <- place(pngs()["a.png"], file.path(dir, "mended"))
  expect_silent(minkpng(input, level = 1, verbose = FALSE))
  expect_identical(minkpng(input, level = 1, verbose = FALSE)$note, "already optimised")
})

test_that("cache = FALSE neither reads nor writes the record", {
  cache <- local_cache()
  dir <- scratch_dir()
  input <- place(pngs(), file.path(dir, "a"))
  minkpng(input, level = 1, verbose = FALSE, cache = FALSE)
  expect_false(file.exists(cache))

  minkpng(input, level = 1, verbose = FALSE)
  expect_true(file.exists(file.path(cache, "minkpix-cache.sqlite")))
  again <- minkpng(input, level = 1, verbose = FALSE, cache = FALSE)
  expect_false(any(again$note %in% "already optimised"))
  withr::local_options(minkpix.cache = FALSE)
  expect_false(any(minkpng(input, level = 1, verbose = FALSE)$note %in% "already optimised"))
})

test_that("a batch whose outputs are other files' inputs is refused before any file is touched", {
  local_cache()
  dir <- scratch_dir()
  files <- place(pngs()[c("a.png", "b.png")], dir)
  before <- bytes_by_name(files)
  chained <- c(files[[2]], file.path(dir, "c.png"))
  err <- tryCatch(minkpng(files, chained, level = 1, verbose = FALSE, threads = 2), error = identity)
  expect_s3_class(err, c("minkpix_error_argument", "minkpix_error", "error", "condition"), exact = TRUE)
  expect_match(conditionMessage(err), "is also the input of another file of the batch", fixed = TRUE)
  expect_identical(bytes_by_name(files), before)
  expect_false(file.exists(file.path(dir, "c.png")))
  # In place, or into new files, is no chain.
  expect_no_error(minkpng(files, level = 1, verbose = FALSE))
})

test_that("clearing deletes a database that is no record of ours, with its companions", {
  dir <- scratch_dir()
  db <- file.path(dir, "minkpix-cache.sqlite")
  writeBin(as.raw(1:200), db)
  writeBin(as.raw(1:10), paste0(db, "-wal"))
  expect_true(minkpix_cache_clear(dir))
  expect_false(any(file.exists(c(db, paste0(db, "-wal")))))
})

test_that("clearing empties the record without deleting the files another session may hold open", {
  cache <- local_cache()
  dir <- scratch_dir()
  input <- place(pngs()["a.png"], dir)
  minkpng(input, level = 1, verbose = FALSE)
  expect_true(minkpix_cache_clear())
  expect_true(file.exists(file.path(cache, "minkpix-cache.sqlite")))
  expect_false(identical(minkpng(input, level = 1, verbose = FALSE)$note, "already optimised"))
})
