# Lossy mode end to end: quantisation within a Delta E bound, then the engine, then a plain write.

distinct_colours <- function(path) {
  img <- png::readPNG(path)
  channels <- if (length(dim(img)) == 2L) 1L else dim(img)[3]
  nrow(unique(matrix(round(as.vector(img) * 255), ncol = channels)))
}

test_that("lossy output is a valid PNG of the same size with at most the chosen number of colours", {
  skip_if_not_installed("png")
  dir <- scratch_dir()
  input <- corpus_file("png", "real", "gimphelp_taj-orig_photo_rgb_300.png")
  out <- file.path(dir, c("tight.png", "loose.png", "uniform.png"))
  expect_null(png_impl(input, out[1], lossy = 2))
  expect_identical(read_bytes(out[1])[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
  expect_identical(dim(png::readPNG(out[1]))[1:2], dim(png::readPNG(input))[1:2])
  expect_lte(distinct_colours(out[1]), 256)

  # A looser bound needs fewer colours.
  expect_null(png_impl(input, out[2], lossy = 20))
  expect_lt(distinct_colours(out[2]), distinct_colours(out[1]))

  # Two colours and a bound that either meets: one colour.
  expect_null(png_impl(corpus_file("png", "real", "skimage_chessboard_rgb16_200.png"), out[3], lossy = 1000))
  expect_identical(distinct_colours(out[3]), 1L)
})

test_that("preserve is ignored on the lossy path and honoured on the lossless one", {
  dir <- scratch_dir()
  input <- place(corpus_file("png", "real", "tango_user-trash_rgba_32.png"), dir)
  old <- as.POSIXct("2001-02-03 04:05:06", tz = "UTC")
  Sys.setFileTime(input, old)
  lossy <- file.path(dir, "lossy.png")
  lossless <- file.path(dir, "lossless.png")
  expect_null(png_impl(input, lossy, preserve = TRUE, lossy = 0.0001))
  expect_gt(abs(as.numeric(difftime(file.mtime(lossy), old, units = "secs"))), 3600)
  expect_null(png_impl(input, lossless, preserve = TRUE, lossy = 0))
  expect_equal(as.numeric(file.mtime(lossless)), as.numeric(old))
})

test_that("a file the decoder rejects stops the batch with the read message and its path", {
  dir <- scratch_dir()
  good <- place(corpus_file("png", "real", "tango_user-trash_rgba_16.png"), dir)
  bad <- file.path(dir, "not-a-png.png")
  writeBin(charToRaw("this is not a PNG file"), bad)
  out <- file.path(dir, c("out1.png", "out2.png"))
  obs <- observe(png_impl(c(good, bad), out, lossy = 2))
  expect_identical(obs$error, "User function panicked: minkpng_impl")
  expect_length(obs$err, 1L)
  expect_true(startsWith(obs$err, paste0("Failed to read PNG ", bad, ": ")))
  expect_gt(nchar(obs$err), nchar(paste0("Failed to read PNG ", bad, ": ")))
  expect_true(file.exists(out[1]))
  expect_false(file.exists(out[2]))
})

test_that("the report line says when even 256 colours miss the bound, and by how much", {
  dir <- scratch_dir()
  input <- corpus_file("png", "real", "gimphelp_taj-orig_photo_rgb_300.png")
  out <- file.path(dir, c("tight.png", "loose.png"))
  tight <- observe(png_impl(input, out[1], verbose = TRUE, lossy = 0.25))
  expect_match(tight$out, "^gimphelp_taj-orig_photo_rgb_300.png -> tight.png \\| .* \\| 25[0-9] colours, Delta E [0-9.]+ above the bound 0.25$")
  loose <- observe(png_impl(input, out[2], verbose = TRUE, lossy = 20))
  expect_false(grepl("Delta E", loose$out))
})

test_that("a bound that even 256 colours miss is kept by a lossless result, flagged and counted once", {
  dir <- scratch_dir()
  # The photo misses 0.25 at 256 colours; the chart keeps it with fewer.
  files <- place(c(photo.png = corpus_file("png", "real", "gimphelp_taj-orig_photo_rgb_300.png"),
                   chart.png = sample_file("histogram.png")), file.path(dir, "in"))
  lossless <- minkpng(files, file.path(dir, "lossless"), verbose = FALSE, cache = FALSE)
  w <- NULL
  res <- withCallingHandlers(minkpng(files, file.path(dir, "lossy"), lossy = 0.25, verbose = FALSE, cache = FALSE),
                             warning = function(cond) {
                               w <<- cond
                               invokeRestart("muffleWarning")
                             })
  expect_match(res$note[[1]], "^lossless: 25[0-9] colours give Delta E [0-9.]+, above the bound 0.25$")
  expect_identical(res$target_missed, c(TRUE, FALSE))
  expect_identical(read_bytes(res$output[[1]]), read_bytes(lossless$output[[1]]))
  expect_false(identical(read_bytes(res$output[[2]]), read_bytes(lossless$output[[2]])))
  expect_s3_class(w, c("minkpix_warning_target", "warning", "condition"), exact = TRUE)
  expect_identical(strsplit(conditionMessage(w), "\n")[[1]],
                   c("1 of 2 PNG files missed `lossy` (0.25) even at 256 colours, so it was optimised losslessly:",
                     paste("* photo.png:", res$note[[1]]),
                     "See the `target_missed` column of the result, or minkpix_last_result()."))
  expect_identical(basename(w$results$input), "photo.png")
  expect_match(capture.output(print(res))[2], "optimized target missed: lossless: 25[0-9] colours")

  # minkpix() keeps the bound for its PNGs alike, and a JPEG beside them is no PNG to count.
  jpeg <- place(sample_file("grace-hopper.jpg"), file.path(dir, "in"))
  expect_warning(mixed <- minkpix(c(files, jpeg), file.path(dir, "mixed"), lossy = 0.25, verbose = FALSE,
                                  cache = FALSE),
                 "^1 of 2 PNG files missed `lossy` [(]0.25[)]", class = "minkpix_warning_target")
  expect_identical(mixed$target_missed, c(TRUE, FALSE, NA))
  expect_identical(read_bytes(mixed$output[[1]]), read_bytes(lossless$output[[1]]))

  # In memory: the lossless bytes, and a warning that says what 256 colours reached.
  bytes <- read_bytes(files[[1]])
  expect_warning(kept <- minkpng_raw(bytes, lossy = 0.25),
                 "^The image was optimised losslessly: 25[0-9] colours give Delta E [0-9.]+, above the bound 0.25 of `lossy`[.]$",
                 class = "minkpix_warning_target")
  expect_identical(kept, minkpng_raw(bytes))
  expect_no_warning(minkpng_raw(read_bytes(files[[2]]), lossy = 0.25))
})

test_that("a lossy PNG keeps the chunks the strip policy keeps, as a lossless one does", {
  dir <- scratch_dir()
  # An ICC profile and a density: "safe" keeps both, "all" neither.
  input <- corpus_file("png", "real", "debianbase_moonlight_glow_palette8_trns_iccp_504x502.png")
  chunks <- function(path) {
    bytes <- read_bytes(path)
    c(iCCP = length(grepRaw("iCCP", bytes, fixed = TRUE)) > 0, pHYs = length(grepRaw("pHYs", bytes, fixed = TRUE)) > 0)
  }
  safe <- minkpng(input, file.path(dir, "safe.png"), lossy = 2, verbose = FALSE, cache = FALSE)
  bare <- minkpng(input, file.path(dir, "all.png"), lossy = 2, strip = "all", verbose = FALSE, cache = FALSE)
  expect_identical(chunks(safe$output), c(iCCP = TRUE, pHYs = TRUE))
  expect_identical(chunks(bare$output), c(iCCP = FALSE, pHYs = FALSE))
  expect_lt(safe$size_after, safe$size_before)
})

test_that("a quantised file no smaller than its input is not written: the lossless result or the input stands", {
  skip_if_not_installed("png")
  dir <- scratch_dir()
  # One grey pixel, whose palette costs more than it saves (the input stands), and a ramp of 64 greys
  # that the engine shrinks as grey but not as a palette (the lossless result stands).
  inputs <- file.path(dir, "in", c("pixel.png", "ramp.png"))
  dir.create(dirname(inputs[[1]]))
  png::writePNG(matrix(0.5, 1, 1), inputs[[1]])
  png::writePNG(matrix(seq(0, 1, length.out = 64), 8, 8), inputs[[2]])
  notes <- c("^lossless: no smaller with 1 colour$", "^lossless: no smaller with [0-9]+ colours$")
  lossless <- minkpng(inputs, file.path(dir, "lossless"), verbose = FALSE, cache = FALSE)
  expect_identical(lossless$status, c("unchanged", "optimized"))

  for (run in list(minkpng = minkpng, minkpix = minkpix)) {
    res <- expect_no_warning(run(inputs, file.path(dir, "lossy"), lossy = 2, verbose = FALSE, cache = FALSE))
    expect_identical(res$status, lossless$status)
    for (k in 1:2) expect_match(res$note[[k]], notes[[k]])
    expect_identical(res$target_missed, c(FALSE, FALSE))
    for (k in 1:2) expect_identical(read_bytes(res$output[[k]]), read_bytes(lossless$output[[k]]))
  }
  for (k in 1:2) {
    bytes <- read_bytes(inputs[[k]])
    expect_identical(expect_no_warning(minkpng_raw(bytes, lossy = 2)), minkpng_raw(bytes))
  }
  # The routine keeps no file larger either, and its report line says why.
  shown <- observe(png_impl(inputs[[2]], file.path(dir, "routine.png"), verbose = TRUE, lossy = 2))
  expect_identical(read_bytes(file.path(dir, "routine.png")), read_bytes(lossless$output[[2]]))
  expect_match(shown$out, "\\| lossless: no smaller with [0-9]+ colours$")
})
