# Never a changed picture, whatever the kind: permissions and times kept, every metadata chunk and
# marker kept under strip = "none", and no real corpus file larger under the default strip.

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
