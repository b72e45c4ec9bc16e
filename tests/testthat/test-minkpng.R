# minkpng() never changes a picture: an animation is left as it is, and what decides how a PNG is
# shown is kept under the default strip, as pngcheck and exiftool see it.

chunk_types <- function(path) {
  b <- as.integer(read_bytes(path))
  at <- 9L
  types <- character()
  while (at + 7L <= length(b)) {
    len <- sum(b[at:(at + 3L)] * 256^(3:0))
    types <- c(types, rawToChar(as.raw(b[(at + 4L):(at + 7L)])))
    at <- at + 12L + len
  }
  types
}

pngcheck_ok <- function(path) {
  pngcheck <- need_tool("pngcheck")
  system2(pngcheck, c("-q", shQuote(path)), stdout = FALSE, stderr = FALSE) == 0L
}

test_that("a two-frame APNG is left as it is, skipped with a note, and the batch goes on", {
  dir <- scratch_dir()
  files <- place(c(anim.png = test_path("fixtures", "two_frames_apng.png"),
                   still.png = corpus_file("png", "suite", "basi2c08.png")), dir)
  before <- lapply(files, read_bytes)
  for (lossy in c(0, 2)) {
    # Each run starts from the original still image, which the run before replaced.
    writeBin(before[[2]], files[2])
    obs <- observe(withCallingHandlers(minkpng(files, lossy = lossy),
                                       message = function(m) {
                                         cat(conditionMessage(m))
                                         invokeRestart("muffleMessage")
                                       }))
    res <- obs$value
    expect_identical(read_bytes(files[1]), before[[1]])
    expect_identical(res$status, c("skipped", "optimized"))
    expect_identical(res$note[1], "animated PNG left as it is")
    expect_match(obs$out[1], "anim.png .*animated PNG left as it is", all = FALSE)
  }
  # The routine underneath too, into another path: an exact copy.
  copy <- file.path(dir, "out", "anim.png")
  expect_null(png_impl(files[1], copy))
  expect_identical(read_bytes(copy), before[[1]])
})

# A plot saved at 300 dpi with a colour profile, small enough to become a palette image.
profiled_plot <- function(dir) {
  exiftool <- need_tool("exiftool")
  plot <- file.path(dir, "plot.png")
  grDevices::png(plot, width = 300, height = 200, res = 300, type = "cairo")
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot(1:10, col = "red", axes = FALSE)
  grDevices::dev.off()
  icc <- file.path(dir, "profile.icc")
  system2(exiftool, c("-b", "-ICC_Profile", shQuote(corpus_file("jpeg", "skimage_rocket_photo_icc.jpg"))),
          stdout = icc)
  stopifnot(system2(exiftool, shQuote(c("-q", "-overwrite_original", paste0("-ICC_Profile<=", icc), plot))) == 0L)
  plot
}

test_that("strip keeps pHYs and the profile under \"safe\", none under \"all\", and pngcheck agrees", {
  dir <- scratch_dir()
  plot <- profiled_plot(dir)
  expect_true(all(c("pHYs", "iCCP") %in% chunk_types(plot)))
  safe <- file.path(dir, "safe.png")
  all <- file.path(dir, "all.png")
  minkpng(plot, safe, verbose = FALSE)
  minkpng(plot, all, strip = "all", verbose = FALSE)
  expect_true(all(c("pHYs", "iCCP") %in% chunk_types(safe)))
  expect_false(any(c("pHYs", "iCCP") %in% chunk_types(all)))
  expect_true("PLTE" %in% chunk_types(safe))  # a palette reduction happened
  expect_true(pngcheck_ok(safe))
  expect_true(pngcheck_ok(all))
  expect_identical(png::readPNG(safe), png::readPNG(plot))
  # Under "safe" the profile is dropped by nothing: the same bytes as the input's.
  expect_identical(exif_tags(safe, "ProfileDescription"), exif_tags(plot, "ProfileDescription"))
})
