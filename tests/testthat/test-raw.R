# Images in memory: the file functions' engine, errors and interrupts, with nothing written to disk.

test_that("a PNG round trip keeps every pixel and gives the bytes the file function writes", {
  skip_if_not_installed("png")
  dir <- scratch_dir()
  for (name in c("histogram.png", "horse.png")) {
    input <- read_bytes(sample_file(name))
    out <- minkpng_raw(input, level = 1)
    expect_type(out, "raw")
    expect_lt(length(out), length(input))
    decoded <- file.path(dir, paste0("raw-", name))
    writeBin(out, decoded)
    expect_identical(rgba_pixels(decoded), rgba_pixels(sample_file(name)), label = name)

    file <- place(stats::setNames(sample_file(name), name), dir)
    minkpng(file, level = 1, verbose = FALSE)
    expect_identical(out, read_bytes(file), label = name)
  }
  # Nothing smaller: the same bytes back.
  again <- minkpng_raw(out, level = 1)
  expect_identical(again, out)
  lossy <- minkpng_raw(read_bytes(sample_file("horse.png")), lossy = 2, level = 1)
  file <- place(c(lossy.png = sample_file("horse.png")), dir)
  minkpng(file, lossy = 2, level = 1, verbose = FALSE)
  expect_identical(lossy, read_bytes(file))
})

test_that("a JPEG gives the bytes the file function writes, lossless or re-encoded", {
  dir <- scratch_dir()
  input <- read_bytes(sample_file("grace-hopper.jpg"))
  for (lossless in c(TRUE, FALSE)) {
    out <- minkjpg_raw(input, quality = 70, lossless = lossless)
    file <- place(c(g.jpg = sample_file("grace-hopper.jpg")), file.path(dir, as.character(lossless)))
    minkjpg(file, quality = 70, lossless = lossless, verbose = FALSE)
    expect_identical(out, read_bytes(file), label = lossless)
    expect_lt(length(out), length(input))
  }
})

test_that("broken or wrong input gives the classed error of the file functions", {
  png_bytes <- read_bytes(sample_file("histogram.png"))
  cases <- list(
    list(call = quote(minkpng_raw(as.raw(1:40))), class = "decode", text = "<raw vector>"),
    list(call = quote(minkpng_raw(png_bytes[1:200])), class = "decode", text = "truncated"),
    list(call = quote(minkjpg_raw(as.raw(c(0xff, 0xd8, 1:40)))), class = "decode", text = "<raw vector>"),
    list(call = quote(minkjpg_raw(raw())), class = "decode", text = "<raw vector>"),
    list(call = quote(minkpng_raw("a.png")), class = "argument", text = "raw vector"),
    list(call = quote(minkpng_raw(png_bytes, level = 9)), class = "argument", text = "level")
  )
  for (case in cases) {
    cond <- tryCatch(eval(case$call), error = identity)
    expect_identical(class(cond), c(paste0("minkpix_error_", case$class), "minkpix_error", "error", "condition"),
                     label = deparse(case$call))
    expect_match(conditionMessage(cond), case$text, fixed = TRUE, label = deparse(case$call))
  }
})

test_that("Ctrl-C stops an image in memory, and the session goes on", {
  big <- corpus_file("png", "real", "plasma_elarun_rgba_2560x1600.png")
  dir <- scratch_dir()
  started <- file.path(dir, "started")
  status <- file.path(dir, "status")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(minkpix)",
    sprintf("x <- readBin('%s', 'raw', file.size('%s'))", big, big),
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", started),
    "outcome <- tryCatch({ minkpng_raw(x, level = 6); 'finished' }, interrupt = function(e) 'interrupted')",
    "after <- tryCatch(length(minkpng_raw(x[1:100])), error = function(e) class(e)[1])",
    sprintf("writeLines(c(outcome, after), '%s')", status)
  ), script)
  start_rscript(script)
  expect_true(wait_until(function() file.exists(started)))
  # The call starts right after the pid is written; level 6 on this image takes many seconds.
  Sys.sleep(1)
  tools::pskill(as.integer(readLines(started)), tools::SIGINT)
  expect_true(wait_until(function() file.exists(status) && length(readLines(status)) == 2L))
  expect_identical(readLines(status), c("interrupted", "minkpix_error_decode"))
})
