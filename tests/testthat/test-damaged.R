# What the user functions say of a damaged file: what is wrong with it, in terms of the file. The
# registered routine keeps its own texts for the same files.

signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))

# `png` without its chunk of type `type`.
without_chunk <- function(png, type) {
  at <- grepRaw(type, png, fixed = TRUE) - 4L
  length <- sum(as.integer(png[at:(at + 3L)]) * 256^(3:0))
  png[-seq(at, at + 11L + length)]
}

test_that("a damaged PNG is named for what is wrong with it, and the routine keeps its text", {
  dir <- scratch_dir()
  intact <- read_bytes(sample_file("histogram.png"))
  cases <- list(
    list(file = "bad-header-crc.png", bytes = read_bytes(corpus_file("png", "broken", "pngsuite_xhdn0g08_bad_ihdr_crc.png")),
         text = "the IHDR chunk's checksum does not match: the file is damaged",
         routine = "CRC Mismatch in IHDR chunk; May be recoverable by using --fix"),
    list(file = "signature-only.png", bytes = signature,
         text = "not a PNG: no IHDR chunk after the signature",
         routine = "Missing data in the file; the file is truncated"),
    list(file = "no-header.png", bytes = without_chunk(intact, "IHDR"),
         text = "not a PNG: no IHDR chunk after the signature",
         routine = "Chunk IHDR missing or empty"),
    list(file = "garbage.png", bytes = c(signature, as.raw(c(0xde, 0xad, 0xbe, 0xef, 1:60))),
         text = "the file is damaged: the bytes after the signature are no PNG chunk",
         routine = "Missing data in the file; the file is truncated"),
    list(file = "cut.png", bytes = intact[seq_len(length(intact) %/% 2L)],
         text = "the file is truncated: it ends before its data does",
         routine = "Missing data in the file; the file is truncated"),
    list(file = "jpeg.png", bytes = read_bytes(sample_file("grace-hopper.jpg")),
         text = "not a PNG: the file does not start with the PNG signature",
         routine = "Invalid PNG header detected")
  )
  paths <- file.path(dir, vapply(cases, `[[`, "", "file"))
  for (k in seq_along(cases)) writeBin(cases[[k]]$bytes, paths[[k]])
  texts <- vapply(cases, `[[`, "", "text")

  res <- suppressWarnings(minkpng(paths, verbose = FALSE, cache = FALSE))
  expect_identical(res$status, rep("failed", length(cases)))
  expect_identical(res$message, paste0("Failed to optimize ", paths, ": ", texts))
  for (k in seq_along(cases)) {
    expect_identical(error_of(minkpng_raw(cases[[k]]$bytes)), paste0("Failed to optimize <raw vector>: ", texts[[k]]))
    routine <- observe(png_impl(paths[[k]], file.path(dir, "out.png")))
    expect_identical(routine$err, paste0("Failed to optimize ", paths[[k]], ": ", cases[[k]]$routine))
  }
  # The lossy path reads the files with a second decoder; where both refuse one, the texts are the same.
  lossy <- suppressWarnings(minkpng(paths, lossy = 2, verbose = FALSE, cache = FALSE))
  expect_identical(lossy$message, paste0("Failed to read PNG ", paths, ": ", texts))
  routine <- observe(png_impl(paths[[1]], file.path(dir, "out.png"), lossy = 2))
  expect_identical(routine$err, paste0("Failed to read PNG ", paths[[1]], ": invalid chunk checksum"))
  err <- tryCatch(minkpng(paths[[1]], verbose = FALSE, cache = FALSE, on_error = "stop"), error = identity)
  expect_s3_class(err, c("minkpix_error_decode", "minkpix_error", "error", "condition"), exact = TRUE)
  # No function has an option to read such a file anyway, and no text offers one.
  expect_false(any(grepl("--|repair|fix", c(res$message, conditionMessage(err)))))
})

test_that("damage to the image data and after it is refused alike on the lossless and lossy paths", {
  dir <- scratch_dir()
  # The last IDAT chunk's CRC follows the pixels, a text chunk's concerns no pixel, IEND comes last;
  # a bad zlib checksum and a bad filter byte are damage that only decoding the image data shows.
  cases <- data.frame(
    file = c("pngsuite_xcsn0g01_bad_idat_crc.png", "bad_crc_in_tEXt_chunk.png", "missing_iend.png",
             "bad_zlib_adler32.png", "invalid_filter_type_5.png"),
    text = c("the IDAT chunk's checksum does not match: the file is damaged",
             "the tEXt chunk's checksum does not match: the file is damaged",
             "the file is truncated: it ends before its data does",
             rep("the image data is damaged: it does not decompress to the image its header describes", 2)),
    routine = c("invalid chunk checksum", "invalid chunk checksum", "end of stream", "IDAT stream error",
                "invalid scanline filter"),
    stringsAsFactors = FALSE
  )
  paths <- place(vapply(cases$file, function(f) corpus_file("png", "broken", f), ""), dir)
  out <- file.path(dir, "out.png")
  for (lossy in c(0, 2)) {
    prefix <- if (lossy > 0) "Failed to read PNG " else "Failed to optimize "
    res <- suppressWarnings(minkpng(paths, file.path(dir, "out"), lossy = lossy, verbose = FALSE, cache = FALSE))
    expect_identical(res$status, rep("failed", nrow(cases)))
    expect_identical(res$message, paste0(prefix, paths, ": ", cases$text))
    for (k in seq_along(paths)) {
      err <- tryCatch(minkpng_raw(read_bytes(paths[[k]]), lossy = lossy), error = identity)
      expect_s3_class(err, c("minkpix_error_decode", "minkpix_error", "error", "condition"), exact = TRUE)
      expect_identical(conditionMessage(err), paste0(prefix, "<raw vector>: ", cases$text[[k]]))
    }
  }
  # The routine's lossy path refuses them too, in its decoder's words, and writes nothing.
  for (k in seq_along(paths)) {
    routine <- observe(png_impl(paths[[k]], out, lossy = 2))
    expect_identical(routine$err, paste0("Failed to read PNG ", paths[[k]], ": ", cases$routine[[k]]))
  }
  expect_false(file.exists(out))
})
