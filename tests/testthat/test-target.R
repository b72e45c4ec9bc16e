# JPEG by target: a size to fit (the highest quality that fits, checked against encodes at fixed
# qualities) or a similarity to keep, the sizes users write, the record of work done keeping
# targets apart, and missed targets flagged, marked and counted.

photo <- function() sample_file("grace-hopper.jpg")
quality_in <- function(note) as.integer(sub("^.*quality (\\d+).*$", "\\1", note))

test_that("sizes are bytes or texts with binary multiples", {
  cases <- list(list(153600, 153600), list(1e5 + 0.7, 1e5), list("150KB", 150 * 1024), list("150 kb", 150 * 1024),
                list("1.5 MB", 1.5 * 1024^2), list("2e5", 2e5), list("64K", 65536), list("3 B", 3))
  for (case in cases) expect_identical(minkpix:::parse_size(case[[1]], "max_size"), case[[2]], label = case[[1]])
})

test_that("max_size takes the highest quality that fits, and says when none does", {
  bytes <- read_bytes(photo())
  dir <- scratch_dir()
  res <- minkjpg(photo(), file.path(dir, "a.jpg"), max_size = "30KB", verbose = FALSE)
  expect_identical(res$status, "optimized")
  expect_match(res$note, "^re-encoded at quality \\d+ to fit 30 KB$")
  q <- quality_in(res$note)
  expect_gte(q, 40)
  # The same encode at fixed qualities: q fits, q + 1 does not.
  expect_identical(read_bytes(file.path(dir, "a.jpg")), minkjpg_raw(bytes, quality = q))
  expect_lte(res$size_after, 30 * 1024)
  expect_gt(length(minkjpg_raw(bytes, quality = q + 1)), 30 * 1024)
  # The raw function searches the same way.
  expect_identical(minkjpg_raw(bytes, max_size = 30 * 1024), read_bytes(file.path(dir, "a.jpg")))

  expect_warning(res <- minkjpg(photo(), file.path(dir, "b.jpg"), max_size = 4096, min_quality = 50, verbose = FALSE),
                 class = "minkpix_warning_target")
  expect_match(res$note, "^does not fit 4 KB: [0-9.]+ KB at quality 50, the lowest allowed$")
  expect_identical(read_bytes(file.path(dir, "b.jpg")), minkjpg_raw(bytes, quality = 50))

  # A file that fits already at no more than `quality` loses nothing.
  res <- minkjpg(photo(), file.path(dir, "c.jpg"), quality = 95, max_size = "1MB", verbose = FALSE)
  expect_match(res$note, "^lossless: quality \\d+, below 95, fits 1 MB$")
})

test_that("min_ssim takes the lowest quality that keeps the bound, and a stricter bound a higher one", {
  bytes <- read_bytes(photo())
  found <- vapply(c(0.85, 0.92), function(bound) {
    res <- minkjpg(photo(), file.path(scratch_dir(), "a.jpg"), min_ssim = bound, verbose = FALSE)
    expect_match(res$note, sprintf("^re-encoded at quality \\d+ for SSIM 0\\.\\d{4} \\(at least %s\\)$", bound))
    ssim <- as.numeric(sub("^.*SSIM ([0-9.]+) .*$", "\\1", res$note))
    expect_gte(ssim, bound)
    quality_in(res$note)
  }, integer(1))
  expect_lt(found[1], found[2])
  expect_gte(found[1], 40)
  # Without a quality the search goes up to 95, with one up to it. No quality keeps every sample:
  # the file is only rewritten, its pixels kept.
  expect_warning(res <- minkjpg(photo(), file.path(scratch_dir(), "a.jpg"), min_ssim = 1, verbose = FALSE),
                 class = "minkpix_warning_target")
  expect_match(res$note, "^lossless: no quality up to 95 keeps SSIM 1 \\(0\\.\\d{4}\\)$")
  expect_warning(res <- minkjpg(photo(), file.path(scratch_dir(), "a.jpg"), min_ssim = 1, quality = 75, verbose = FALSE),
                 class = "minkpix_warning_target")
  expect_match(res$note, "^lossless: no quality up to 75 keeps SSIM 1 \\(0\\.\\d{4}\\)$")
})

test_that("the record of work done keeps a target's result apart from a plain run's", {
  local_cache()
  dir <- scratch_dir()
  minkjpg(photo(), file.path(dir, "plain.jpg"), verbose = FALSE)
  res <- minkjpg(photo(), file.path(dir, "target.jpg"), max_size = "30KB", verbose = FALSE)
  expect_match(res$note, "to fit 30 KB$")
  again <- minkjpg(photo(), file.path(dir, "again.jpg"), max_size = "30KB", verbose = FALSE)
  expect_identical(read_bytes(file.path(dir, "again.jpg")), read_bytes(file.path(dir, "target.jpg")))
})

test_that("a missed target is flagged in a column, marked in the print and counted in one warning", {
  dir <- scratch_dir()
  files <- place(c(a.jpg = sample_file("grace-hopper.jpg"), b.jpg = sample_file("video-frame-gray.jpg"),
                   c.png = sample_file("horse.png")), dir)
  small <- file.size(files[2]) + 10
  expect_warning(
    res <- minkpix(files, file.path(dir, "out"), max_size = small, min_quality = 50, verbose = FALSE,
                   cache = FALSE),
    class = "minkpix_warning_target"
  )
  expect_identical(res$target_missed, c(TRUE, FALSE, NA))
  w <- tryCatch(minkpix(files, file.path(dir, "out2"), max_size = small, min_quality = 50, verbose = FALSE,
                        cache = FALSE), warning = identity)
  expect_identical(strsplit(conditionMessage(w), "\n")[[1]],
                   c(sprintf("1 of 2 JPEG files missed `max_size` (%s):", minkpix:::format_size(small)),
                     sprintf("* a.jpg: %s", res$note[1]),
                     "See the `target_missed` column of the result, or minkpix_last_result()."))
  expect_identical(basename(w$results$input), "a.jpg")
  printed <- capture.output(print(res))
  expect_match(printed[grepl("a[.]jpg", printed)], "target missed: does not fit")
  expect_false(any(grepl("target missed", printed[!grepl("a[.]jpg", printed)])))
  expect_match(printed[length(printed)], "; 1 missed its target$")

  # A similarity no quality keeps is missed too; one every quality keeps is not.
  expect_warning(res <- minkjpg(files[1], file.path(dir, "s.jpg"), min_ssim = 1, verbose = FALSE, cache = FALSE),
                 "^1 of 1 JPEG file missed `min_ssim` [(]1[)]")
  expect_true(res$target_missed)
  expect_no_warning(res <- minkjpg(files[1], file.path(dir, "t.jpg"), min_ssim = 0.5, verbose = FALSE, cache = FALSE))
  expect_false(res$target_missed)
})
