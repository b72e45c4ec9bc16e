# minkpng() and minkjpg(): argument checks, directory expansion and the relative tree.

make_tree <- function(dir) {
  place(c(
    "top.png" = sample_file("icons", "flag-gb.png"),
    "sub/deeper/UPPER.PNG" = sample_file("icons", "user-trash.png"),
    "sub/photo.JPEG" = sample_file("video-frame-gray.jpg"),
    "sub/other.jpg" = sample_file("video-frame-gray.jpg"),
    "notes.txt" = sample_file("SOURCES.md")
  ), dir)
}

test_that("a directory is searched recursively, case-insensitively, into the same relative tree", {
  dir <- scratch_dir()
  make_tree(file.path(dir, "in"))
  out <- file.path(dir, "out")

  expect_invisible(written <- minkpng(file.path(dir, "in"), out, verbose = FALSE)$output)
  expect_setequal(written, file.path(out, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_true(all(file.exists(written)))

  expect_invisible(written <- minkjpg(paste0(file.path(dir, "in"), "/"), out, verbose = FALSE)$output)
  expect_setequal(written, file.path(out, c("sub/photo.JPEG", "sub/other.jpg")))
  expect_true(all(file.exists(written)))
  expect_setequal(list.files(out, recursive = TRUE),
                  c("top.png", "sub/deeper/UPPER.PNG", "sub/photo.JPEG", "sub/other.jpg"))
})

test_that("files and directories mix; several inputs with one output fill that directory", {
  dir <- scratch_dir()
  make_tree(file.path(dir, "in"))
  single <- place(c(loose.png = sample_file("horse.png")), dir)
  out <- file.path(dir, "out")
  written <- minkpng(c(single, file.path(dir, "in", "sub")), out, verbose = FALSE)$output
  expect_identical(written, file.path(out, c("loose.png", "deeper/UPPER.PNG")))

  # One file to a named file, and into an existing directory.
  expect_identical(minkpng(single, file.path(dir, "renamed.png"), verbose = FALSE)$output,
                   file.path(dir, "renamed.png"))
  expect_identical(minkpng(single, out, verbose = FALSE)$output, file.path(out, "loose.png"))
})

test_that("the default output replaces the inputs in place", {
  dir <- scratch_dir()
  files <- make_tree(dir)
  before <- file.size(files)
  out <- capture.output(written <- minkpng(dir)$output, type = "message")
  expect_setequal(written, file.path(dir, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_length(out, 3L)  # a line per file and the summary
  expect_true(all(file.size(written) <= before[match(written, files)]))
  expect_identical(file.size(files[!files %in% written]), before[!files %in% written])
})

test_that("a folder without matching files says so and gives an empty result", {
  dir <- scratch_dir()
  place(c(a.jpg = sample_file("grace-hopper.jpg")), dir)
  expect_message(res <- minkpng(dir), "No PNG files found in .*minkpix-test-")
  expect_identical(nrow(res), 0L)
  expect_named(res, c("input", "output", "size_before", "size_after", "status", "message", "note",
                       "target_missed"))
  expect_silent(minkpng(dir, verbose = FALSE))
})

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
