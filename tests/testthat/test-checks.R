# The argument checks of the user functions: every kind of bad value refused, classed, in words that
# name the argument.

test_that("arguments are checked with messages that name them", {
  dir <- scratch_dir()
  f <- place(sample_file("icons", "flag-gb.png"), dir)
  cases <- list(
    list(quote(minkpng(1)), "`input` must be a character vector"),
    list(quote(minkpng(character(0))), "`input` must be a character vector"),
    list(quote(minkpng(NA_character_)), "`input` must be a character vector"),
    list(quote(minkpng(c(f, f), c("a", "b", "c"))), "`output` must have length 1 or the length of `input` \\(2\\), not 3"),
    list(quote(minkpng(f, level = 8)), "`level` must be a single number from 0 to 7"),
    list(quote(minkpng(f, level = 2.5)), "`level` must be a whole number from 0 to 7"),
    list(quote(minkpng(f, threads = 0)), "`threads` must be a single number from 1 to 1024"),
    list(quote(minkpng(f, threads = 1.5)), "`threads` must be a whole number from 1 to 1024"),
    list(quote(minkjpg(f, threads = "2")), "`threads` must be a single number from 1 to 1024"),
    list(quote(minkpng(f, level = NA)), "`level` must be a single number"),
    list(quote(minkpng(f, alpha = "yes")), "`alpha` must be TRUE or FALSE"),
    list(quote(minkpng(f, preserve = NA)), "`preserve` must be TRUE or FALSE"),
    list(quote(minkpng(f, verbose = c(TRUE, FALSE))), '`verbose` must be TRUE, FALSE or "all"'),
    list(quote(minkpng(f, lossy = -1)), "`lossy` must be a single number from 0 to 100"),
    list(quote(minkpng(f, lossy = Inf)), "`lossy` must be a single number from 0 to 100"),
    list(quote(minkpng(f, lossy = 100.5)), "`lossy` must be a single number from 0 to 100"),
    list(quote(minkpng(f, on_error = "ignore")), '`on_error` must be one of "continue", "stop"'),
    list(quote(minkjpg(f, quality = 101)), "`quality` must be a single number from 0 to 100"),
    list(quote(minkjpg(f, quality = NaN)), "`quality` must be a single number from 0 to 100"),
    list(quote(minkpng(dir, f)), "is a file, but its input .* is a directory"),
    list(quote(minkpix(dir, exclude = NA_character_)), "`exclude` must be NULL or a character vector of glob patterns"),
    list(quote(minkpng(dir, include = "")), "`include` must be NULL or a character vector of glob patterns"),
    list(quote(minkjpg(f, max_size = "150XB")), "`max_size` must be a size in bytes"),
    list(quote(minkjpg(f, max_size = 0)), "`max_size` must be a size in bytes"),
    list(quote(minkpix(f, max_size = c(1e5, 2e5))), "`max_size` must be a size in bytes"),
    list(quote(minkjpg(f, min_ssim = 1.2)), "`min_ssim` must be a single number above 0 and at most 1"),
    list(quote(minkjpg_raw(as.raw(1), min_ssim = 0)), "`min_ssim` must be a single number above 0 and at most 1"),
    list(quote(minkjpg(f, max_size = "1MB", min_ssim = 0.9)), "`max_size` and `min_ssim` cannot be used together"),
    list(quote(minkpix(f, min_ssim = 0.9, lossless = TRUE)), "cannot be used with `lossless = TRUE`"),
    list(quote(minkjpg(f, max_size = "1MB", min_quality = 101)), "`min_quality` must be a single number from 0 to 100"),
    list(quote(minkpng(c(f, file.path(dir, "flag-gb.png")), file.path(dir, "o"), verbose = FALSE)),
         NA)  # the same pair twice is one job, not a clash
  )
  for (case in cases) {
    cond <- tryCatch(eval(case[[1]]), error = identity)
    if (is.na(case[[2]])) {
      expect_false(inherits(cond, "error"), label = deparse(case[[1]]))
    } else {
      expect_identical(class(cond), c("minkpix_error_argument", "minkpix_error", "error", "condition"),
                       label = deparse(case[[1]]))
      expect_match(conditionMessage(cond), case[[2]], label = deparse(case[[1]]))
    }
  }
  twin <- place(c("twin/flag-gb.png" = f), dir)
  expect_match(error_of(minkpng(c(f, twin), file.path(dir, "x"))),
               "Several inputs would be written to the same output")
})
