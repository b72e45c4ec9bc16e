# Never a changed picture: animations left alone, what decides how a picture is shown kept, damaged
# JPEGs refused, and JPEGs that never grow nor lose quality twice.

mozjpeg_tool <- function(name) {
  bin <- file.path(mozjpeg_bin(), name)
  if (!file.exists(bin)) testthat::skip(paste("no", name, "from mozjpeg"))
  bin
}

need_tool <- function(name) {
  if (!nzchar(Sys.which(name))) testthat::skip(paste(name, "is not installed"))
  Sys.which(name)
}

# exiftool's value of each tag (by its short name), NA where the file has none.
exif_tags <- function(path, tags) {
  exiftool <- need_tool("exiftool")
  out <- system2(exiftool, c("-s", "-s", "-n", paste0("-", tags), shQuote(path)), stdout = TRUE)
  values <- setNames(rep(NA_character_, length(tags)), tags)
  for (line in out) {
    parts <- strsplit(line, ": ", fixed = TRUE)[[1L]]
    if (parts[1L] %in% tags) values[[parts[1L]]] <- parts[2L]
  }
  values
}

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

djpeg_pixels <- function(path) {
  out <- tempfile(fileext = ".pnm")
  on.exit(unlink(out))
  stopifnot(system2(mozjpeg_tool("djpeg"), c("-pnm", "-outfile", shQuote(out), shQuote(path))) == 0L)
  read_bytes(out)
}

test_that("a two-frame APNG is left as it is, skipped with a note, and the batch goes on", {
  dir <- scratch_dir()
  files <- place(c(anim.png = test_path("fixtures", "two_frames_apng.png"),
                   still.png = corpus_file("png", "suite", "basi2c08.png")), dir)
  before <- lapply(files, read_bytes)
  for (lossy in c(0, 2)) {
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

test_that("minkjpg() keeps permissions and times with preserve, and lossy PNG outputs get permissions", {
  dir <- scratch_dir()
  jpg <- place(c(a.jpg = corpus_file("jpeg", "mpl_grace_hopper_photo.jpg")), dir)
  png_in <- place(c(b.png = corpus_file("png", "suite", "basn2c08.png")), dir)
  Sys.chmod(c(jpg, png_in), "0640")
  Sys.setFileTime(c(jpg, png_in), as.POSIXct("2001-02-03 04:05:06", tz = "UTC"))
  minkjpg(jpg, file.path(dir, "out", "a.jpg"), verbose = FALSE)
  minkpng(png_in, file.path(dir, "out", "b.png"), lossy = 2, verbose = FALSE)
  for (out in file.path(dir, "out", c("a.jpg", "b.png"))) {
    expect_identical(as.character(file.mode(out)), "640")
    expect_equal(as.numeric(file.mtime(out)), as.numeric(as.POSIXct("2001-02-03 04:05:06", tz = "UTC")))
  }
})

# A PNG's chunks as "type:hex of data" strings, in file order.
png_chunks <- function(path) {
  b <- read_bytes(path)
  at <- 9L
  chunks <- character()
  while (at + 7L <= length(b)) {
    len <- sum(as.integer(b[at:(at + 3L)]) * 256^(3:0))
    type <- rawToChar(b[(at + 4L):(at + 7L)])
    data <- if (len > 0) b[(at + 8L):(at + 7L + len)] else raw()
    chunks <- c(chunks, paste0(type, ":", paste(as.character(data), collapse = "")))
    at <- at + 12L + len
  }
  chunks
}

# A JPEG's metadata segments up to its first scan, each as "marker:hex of payload", in file order:
# APP1 to APP13, APP15 and COM. APP0 (JFIF) and APP14 (Adobe) describe the encoding, which the
# encoder writes itself as the output needs them.
jpeg_metadata <- function(path) {
  b <- as.integer(read_bytes(path))
  i <- 3L
  found <- character()
  while (i + 3L <= length(b) && b[i] == 0xFF && b[i + 1L] != 0xDA) {
    marker <- b[i + 1L]
    len <- b[i + 2L] * 256L + b[i + 3L]
    if (marker %in% c(0xE1:0xED, 0xEF, 0xFE)) {
      payload <- as.raw(b[(i + 4L):(i + 1L + len)])
      found <- c(found, paste0(sprintf("%02X", marker), ":", paste(as.character(payload), collapse = "")))
    }
    i <- i + 2L + len
  }
  found
}

test_that("strip = \"none\" keeps every metadata chunk and marker, byte for byte, with the same pixels", {
  dir <- scratch_dir()
  # Chunks whose content does not depend on how the pixels are stored: kept as they were.
  metadata <- "^(tEXt|zTXt|iTXt|iCCP|cHRM|gAMA|sRGB|pHYs|tIME|eXIf):"
  pngs <- place(c(corpus_file("png", "real", "debianbase_homeworld_password-field_palette1_iccp.png"),
                  corpus_file("png", "real", "gimpdata_dark_menu-line_greyalpha8_2x2_metadata.png"),
                  corpus_file("png", "real", "gimphelp_single-window_screenshot_palette8_iccp_1195x732.png")),
                file.path(dir, "png"))
  res <- minkpng(pngs, file.path(dir, "png-out"), strip = "none", verbose = FALSE)
  for (k in seq_along(pngs)) {
    kept <- grep(metadata, png_chunks(pngs[k]), value = TRUE)
    expect_gt(length(kept), 1L)
    expect_setequal(grep(metadata, png_chunks(res$output[k]), value = TRUE), kept)
    # libpng warns about a known sRGB profile of the first file: the pixels are what count.
    expect_identical(suppressWarnings(rgba_pixels(res$output[k])), suppressWarnings(rgba_pixels(pngs[k])),
                     label = basename(pngs[k]))
  }

  jpgs <- place(c(corpus_file("jpeg", "skimage_hubble_deep_field_exif_icc_xmp.jpg"),
                  corpus_file("jpeg", "gimphelp_tree-exposed_progressive_exif_icc_photoshop.jpg")),
                file.path(dir, "jpg"))
  for (lossless in c(TRUE, FALSE)) {
    out <- file.path(dir, paste0("jpg-out-", lossless))
    res <- minkjpg(jpgs, out, strip = "none", lossless = lossless, quality = 60, verbose = FALSE)
    for (k in seq_along(jpgs)) {
      label <- paste(basename(jpgs[k]), "lossless:", lossless)
      kept <- jpeg_metadata(jpgs[k])
      expect_gt(length(kept), 2L)
      expect_setequal(jpeg_metadata(res$output[k]), kept)
      if (lossless) expect_identical(djpeg_pixels(res$output[k]), djpeg_pixels(jpgs[k]), label = label)
    }
  }
})

test_that("under the default strip = \"safe\" no real corpus file comes out larger", {
  dir <- scratch_dir()
  for (kind in c("png", "jpeg")) {
    from <- if (kind == "png") corpus_file("png", "real") else corpus_file("jpeg")
    fun <- if (kind == "png") minkpng else minkjpg
    out <- file.path(dir, kind)
    res <- suppressWarnings(fun(from, out, verbose = FALSE))
    done <- res$status != "failed"
    expect_gt(sum(done), 20L)
    grown <- res$input[done][file.size(res$output[done]) > file.size(res$input[done])]
    expect_identical(grown, character(0), label = paste(kind, "files that grew"))
    expect_false(any(grepl("larger", res$note)), label = kind)
    # A failed file is never written.
    expect_false(any(file.exists(res$output[!done])), label = kind)
  }
})
