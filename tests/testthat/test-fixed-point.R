# Every output is its own fixed point: optimised again with the same arguments, no byte changes.
# Over the whole corpus, damaged files included (they fail both times and stay as they are).

rerun_changes <- function(fun, files, dir, ...) {
  place(files, dir)
  run <- function() suppressWarnings(fun(dir, verbose = FALSE, cache = FALSE, ...))
  first <- run()
  written <- tools::md5sum(list.files(dir, full.names = TRUE))
  second <- run()
  changed <- names(written)[tools::md5sum(names(written)) != written]
  list(first = first, second = second, changed = basename(changed))
}

test_that("a second run over the outputs changes no byte, for JPEG and for PNG", {
  jpegs <- list.files(corpus_file("jpeg"), pattern = "[.]jpg$", full.names = TRUE)
  pngs <- list.files(corpus_file("png", "real"), pattern = "[.]png$", full.names = TRUE)
  # Level 6 costs seconds per megapixel: the files below 64 KB, 49 of the 71.
  small_pngs <- pngs[file.size(pngs) < 64 * 1024]
  cases <- list(
    # The re-encode at the default quality, CMYK, YCCK and greyscale files among them.
    list(name = "JPEG at quality 75", fun = minkjpg, files = jpegs, args = list()),
    list(name = "JPEG lossless", fun = minkjpg, files = jpegs, args = list(lossless = TRUE)),
    # Files that no allowed quality fits are left at the lowest quality, not encoded there again.
    list(name = "JPEG to a size", fun = minkjpg, files = jpegs, args = list(max_size = "20KB")),
    list(name = "PNG at level 2", fun = minkpng, files = pngs, args = list(level = 2L)),
    list(name = "PNG at level 6", fun = minkpng, files = small_pngs, args = list(level = 6L))
  )
  for (case in cases) {
    runs <- do.call(rerun_changes, c(list(case$fun, case$files, file.path(scratch_dir(), "run")), case$args))
    expect_gt(sum(runs$first$status == "optimized"), 10)
    expect_identical(runs$changed, character(), label = case$name)
    expect_false(any(runs$second$status == "optimized"), label = case$name)
  }
})
