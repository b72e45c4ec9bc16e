# minkjpg() never changes a picture twice: a photo keeps its orientation and profile, a damaged
# JPEG is refused untouched, a lossless rewrite keeps every decoded pixel, and no JPEG grows.

test_that("a phone photo keeps its orientation and profile, and no GPS tag survives", {
  dir <- scratch_dir()
  exiftool <- need_tool("exiftool")
  photo <- place(c(photo.jpg = corpus_file("jpeg", "mpl_grace_hopper_photo.jpg")), dir)
  icc <- file.path(dir, "profile.icc")
  system2(exiftool, c("-b", "-ICC_Profile", shQuote(corpus_file("jpeg", "skimage_rocket_photo_icc.jpg"))),
          stdout = icc)
  stopifnot(system2(exiftool, shQuote(c("-q", "-overwrite_original", "-Orientation#=6", "-GPSLatitude=48.85",
                                        "-GPSLatitudeRef=N", "-Make=Phone", paste0("-ICC_Profile<=", icc),
                                        photo))) == 0L)
  tags <- c("Orientation", "ProfileDescription", "GPSLatitude", "Make")
  expect_false(anyNA(exif_tags(photo, tags)))
  for (quality in c(60, 100)) {  # one re-encode, one lossless rewrite
    out <- file.path(dir, sprintf("q%d.jpg", quality))
    minkjpg(photo, out, quality = quality, verbose = FALSE)
    got <- exif_tags(out, tags)
    expect_identical(unname(got[c("Orientation", "ProfileDescription")]),
                     c("6", exif_tags(photo, "ProfileDescription")[[1L]]))
    expect_true(is.na(got[["GPSLatitude"]]) && is.na(got[["Make"]]))
  }
  stripped <- file.path(dir, "all.jpg")
  minkjpg(photo, stripped, strip = "all", verbose = FALSE)
  expect_true(all(is.na(exif_tags(stripped, tags))))
})

test_that("a truncated JPEG fails with its reason and stays untouched", {
  dir <- scratch_dir()
  whole <- read_bytes(corpus_file("jpeg", "goimage_video-001_baseline_444.jpg"))
  half <- file.path(dir, "half.jpg")
  writeBin(whole[seq_len(length(whole) %/% 2L)], half)
  before <- read_bytes(half)
  res <- suppressWarnings(minkjpg(half, verbose = FALSE))
  expect_identical(res$status, "failed")
  expect_identical(res$message, paste0("Failed to read ", half, ": Premature end of JPEG file"))
  expect_identical(read_bytes(half), before)
  expect_identical(error_of(jpg_impl(half)), "User function panicked: minkjpg_impl")
  expect_identical(read_bytes(half), before)
})

test_that("lossless mode keeps every decoded pixel and never grows a file", {
  dir <- scratch_dir()
  inputs <- place(c(a.jpg = corpus_file("jpeg", "goimage_video-001_baseline_444.jpg"),
                    b.jpg = corpus_file("jpeg", "goimage_video-005_grayscale.jpg"),
                    c.jpg = corpus_file("jpeg", "mpl_grace_hopper_photo.jpg")), file.path(dir, "in"))
  res <- minkjpg(inputs, file.path(dir, "out"), lossless = TRUE, strip = "all", verbose = FALSE)
  expect_true(all(res$size_after <= res$size_before))
  for (k in seq_along(inputs)) expect_identical(djpeg_pixels(res$output[k]), djpeg_pixels(inputs[k]))
  # Byte for byte what mozjpeg's jpegtran writes.
  reference <- file.path(dir, "ref.jpg")
  system2(mozjpeg_tool("jpegtran"), c("-copy", "none", "-outfile", shQuote(reference), shQuote(inputs[3])))
  expect_identical(read_bytes(res$output[3]), read_bytes(reference))
})

test_that("a quality-50 JPEG at 75 never grows, and a second run changes nothing", {
  dir <- scratch_dir()
  photo <- place(c(q50.jpg = corpus_file("jpeg", "goimage_video-001_progressive_420_q50.jpg")), dir)
  size <- file.size(photo)
  first <- minkjpg(photo, quality = 75, verbose = FALSE)
  expect_lte(first$size_after, size)
  expect_match(first$note, "^lossless: quality 50, below 75$")
  after_first <- read_bytes(photo)
  second <- minkjpg(photo, quality = 75, verbose = FALSE)
  expect_identical(second$status, "unchanged")
  expect_identical(read_bytes(photo), after_first)
  # Asked for a lower quality, it is re-encoded, and the report line says so.
  third <- minkjpg(photo, quality = 30, verbose = FALSE)
  expect_identical(third$note, "re-encoded at quality 30")
})
