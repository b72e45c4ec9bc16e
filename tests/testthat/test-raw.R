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

test_that("short and foreign bytes in memory get the texts a file of the same bytes gets", {
  dir <- scratch_dir()
  signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))
  cases <- list(raw(), signature[1:4], signature[1:7], as.raw(1:8), c(as.raw(0:9), signature),
                c(as.raw(c(0xff, 0xd8)), signature))
  reason <- function(cond, name) sub(name, "", conditionMessage(cond), fixed = TRUE)
  for (bytes in cases) {
    label <- paste(format(bytes), collapse = " ")
    for (kind in c("png", "jpg")) {
      file <- file.path(dir, paste0("short.", kind))
      writeBin(bytes, file)
      in_memory <- tryCatch(if (kind == "png") minkpng_raw(bytes) else minkjpg_raw(bytes), error = identity)
      on_disk <- tryCatch(if (kind == "png") minkpng(file, on_error = "stop", verbose = FALSE, cache = FALSE)
                          else minkjpg(file, on_error = "stop", verbose = FALSE, cache = FALSE), error = identity)
      expect_s3_class(in_memory, "minkpix_error_decode")
      expect_identical(class(in_memory), class(on_disk), label = paste(kind, label))
      expect_identical(reason(in_memory, "<raw vector>"), reason(on_disk, file), label = paste(kind, label))
    }
  }
})

test_that("a chunk type holding unprintable bytes is quoted escaped, in memory and in a batch", {
  dir <- scratch_dir()
  bytes <- read_bytes(sample_file("histogram.png"))
  idat <- grepRaw("IDAT", bytes, fixed = TRUE)
  bytes[idat] <- as.raw(0) # the CRC no longer matches the type it covers
  cond <- tryCatch(minkpng_raw(bytes), error = identity)
  expect_s3_class(cond, "minkpix_error_decode")
  expect_match(conditionMessage(cond), "the \\x00DAT chunk's checksum does not match", fixed = TRUE)

  bytes[idat + 1L] <- as.raw(0xc3) # half a UTF-8 sequence
  files <- c(file.path(dir, "a.png"), file.path(dir, "b.png"), file.path(dir, "c.png"))
  writeBin(bytes, files[[2]])
  file.copy(sample_file("histogram.png"), files[-2])
  results <- suppressWarnings(minkpng(dir, level = 0, verbose = FALSE, cache = FALSE))
  expect_identical(results$status == "failed", c(FALSE, TRUE, FALSE))
  expect_match(results$message[[2]], "the \\x00\\xC3AT chunk's checksum does not match", fixed = TRUE)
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
