# Lossy mode end to end: minkpng_impl(input, output, level, alpha, preserve, verbose, lossy).

corpus_png <- function(name) {
  dir <- Sys.getenv("MINKPIX_CORPUS", file.path(testthat::test_path(), "..", "..", "..", "shared", "corpus"))
  path <- file.path(dir, "png", "real", name)
  if (!file.exists(path)) skip(paste("corpus file not found:", path))
  path
}

distinct_colours <- function(path) {
  img <- png::readPNG(path, native = FALSE)
  dims <- dim(img)
  channels <- if (length(dims) == 2) 1 else dims[3]
  m <- matrix(round(as.vector(img) * 255), ncol = channels)
  nrow(unique(m))
}

test_that("lossy output is a valid PNG with at most 256 colours and no more than the bound needs", {
  skip_if_not_installed("png")
  input <- corpus_png("gimphelp_taj-orig_photo_rgb_300.png")
  out <- tempfile(fileext = ".png")
  on.exit(unlink(out))
  expect_null(minkpng_impl(input, out, 2L, FALSE, FALSE, FALSE, 2))
  expect_identical(readBin(out, "raw", 8), as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
  expect_equal(dim(png::readPNG(out))[1:2], dim(png::readPNG(input))[1:2])
  expect_lte(distinct_colours(out), 256)

  # A loose bound needs fewer colours than a tight one.
  loose <- tempfile(fileext = ".png")
  on.exit(unlink(loose), add = TRUE)
  expect_null(minkpng_impl(input, loose, 2L, FALSE, FALSE, FALSE, 20))
  expect_lt(distinct_colours(loose), distinct_colours(out))

  # A uniform image needs one colour.
  grey <- corpus_png("skimage_chessboard_rgb16_200.png")
  one <- tempfile(fileext = ".png")
  on.exit(unlink(one), add = TRUE)
  expect_null(minkpng_impl(grey, one, 2L, FALSE, FALSE, FALSE, 1000))
  expect_equal(distinct_colours(one), 1)
})

test_that("preserve is ignored on the lossy path and honoured on the lossless one", {
  input <- tempfile(fileext = ".png")
  file.copy(corpus_png("tango_user-trash_rgba_32.png"), input)
  old <- as.POSIXct("2001-02-03 04:05:06", tz = "UTC")
  Sys.setFileTime(input, old)
  lossy <- tempfile(fileext = ".png")
  lossless <- tempfile(fileext = ".png")
  on.exit(unlink(c(input, lossy, lossless)))
  expect_null(minkpng_impl(input, lossy, 2L, FALSE, TRUE, FALSE, 0.0001))
  expect_gt(abs(as.numeric(difftime(file.mtime(lossy), old, units = "secs"))), 3600)
  expect_null(minkpng_impl(input, lossless, 2L, FALSE, TRUE, FALSE, 0))
  expect_equal(as.numeric(file.mtime(lossless)), as.numeric(old))
})

test_that("a file the decoder rejects stops the batch with the read message and its path", {
  bad <- tempfile(fileext = ".png")
  writeBin(charToRaw("this is not a PNG file"), bad)
  good <- corpus_png("tango_user-trash_rgba_16.png")
  out <- c(tempfile(fileext = ".png"), tempfile(fileext = ".png"))
  on.exit(unlink(c(bad, out)))
  script <- sprintf(
    "library(minkpix); minkpng_impl(c(%s, %s), c(%s, %s), 2L, FALSE, FALSE, FALSE, 2)",
    deparse(good), deparse(bad), deparse(out[1]), deparse(out[2])
  )
  rscript <- file.path(R.home("bin"), "Rscript")
  result <- suppressWarnings(system2(rscript, c("-e", shQuote(script)), stdout = TRUE, stderr = TRUE,
                                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  text <- paste(result, collapse = "\n")
  expect_match(text, paste0("Failed to read PNG ", bad, ": "), fixed = TRUE)
  expect_match(text, "User function panicked: minkpng_impl", fixed = TRUE)
  expect_true(file.exists(out[1]))
  expect_false(file.exists(out[2]))
  expect_error(minkpng_impl(bad, out[2], 2L, FALSE, FALSE, FALSE, 2), "User function panicked: minkpng_impl")
})
