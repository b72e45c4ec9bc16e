# Outputs checked before they replace anything, and files with several hard links optimised under
# every name.

jpeg_pixels <- function(path) {
  bin <- file.path(mozjpeg_bin(), "djpeg")
  if (!file.exists(bin)) testthat::skip("no djpeg from mozjpeg")
  out <- tempfile(fileext = ".pnm")
  on.exit(unlink(out))
  stopifnot(system2(bin, c("-pnm", "-outfile", shQuote(out), shQuote(path))) == 0L)
  read_bytes(out)
}

# A PNG's pixels as RGBA, whatever colour type the file stores them in.
png_rgba <- function(path) {
  p <- png::readPNG(path)
  if (length(dim(p)) == 2L) p <- array(p, c(dim(p), 1L))
  channels <- dim(p)[[3L]]
  colour <- if (channels <= 2L) p[, , c(1L, 1L, 1L)] else p[, , 1:3]
  alpha <- if (channels %% 2L == 0L) p[, , channels] else array(1, dim(p)[1:2])
  array(c(colour, alpha), c(dim(p)[1:2], 4L))
}

test_that("a file with a second hard link shows the smaller file under both names", {
  dir <- scratch_dir()
  files <- place(c(a.png = sample_file("histogram.png"), a.jpg = sample_file("grace-hopper.jpg")), dir)
  twins <- file.path(dir, c("b.png", "b.jpg"))
  skip_if_not(all(file.link(files, twins)), "the file system makes no hard links")
  sizes <- file.size(files)
  pixels <- list(png_rgba(files[[1]]), jpeg_pixels(files[[2]]))

  results <- minkpix(files, lossless = TRUE, verbose = FALSE)
  expect_identical(results$status, c("optimized", "optimized"))
  expect_true(all(file.size(twins) < sizes))
  expect_identical(lapply(twins, read_bytes), lapply(files, read_bytes))
  expect_equal(png_rgba(twins[[1]]), pixels[[1]])
  expect_identical(jpeg_pixels(twins[[2]]), pixels[[2]])
  expect_identical(unname(file.info(twins)$ino), unname(file.info(files)$ino))
})

test_that("`verify = FALSE` is taken everywhere and anything but TRUE or FALSE is refused", {
  dir <- scratch_dir()
  png_file <- place(sample_file("histogram.png"), dir)
  jpg_file <- place(sample_file("grace-hopper.jpg"), dir)
  png_bytes <- read_bytes(png_file)
  jpg_bytes <- read_bytes(jpg_file)
  calls <- list(
    function(v) minkpng(png_file, level = 1, verify = v, verbose = FALSE),
    function(v) minkjpg(jpg_file, lossless = TRUE, verify = v, verbose = FALSE),
    function(v) minkpix(dir, level = 1, verify = v, verbose = FALSE),
    function(v) minkpng_raw(png_bytes, level = 1, verify = v),
    function(v) minkjpg_raw(jpg_bytes, lossless = TRUE, verify = v)
  )
  for (call in calls) {
    expect_no_error(call(FALSE))
    for (bad in list(NA, "yes", c(TRUE, FALSE), NULL)) {
      cond <- tryCatch(call(bad), error = identity)
      expect_identical(class(cond), c("minkpix_error_argument", "minkpix_error", "error", "condition"))
      expect_match(conditionMessage(cond), "`verify` must be TRUE or FALSE")
    }
  }
})
