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

  expect_invisible(written <- minkpng(file.path(dir, "in"), out, verbose = FALSE))
  expect_setequal(written, file.path(out, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_true(all(file.exists(written)))

  expect_invisible(written <- minkjpg(paste0(file.path(dir, "in"), "/"), out, verbose = FALSE))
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
  written <- minkpng(c(single, file.path(dir, "in", "sub")), out, verbose = FALSE)
  expect_identical(written, file.path(out, c("loose.png", "deeper/UPPER.PNG")))

  # One file to a named file, and into an existing directory.
  expect_identical(minkpng(single, file.path(dir, "renamed.png"), verbose = FALSE),
                   file.path(dir, "renamed.png"))
  expect_identical(minkpng(single, out, verbose = FALSE), file.path(out, "loose.png"))
})

test_that("the default output replaces the inputs in place", {
  dir <- scratch_dir()
  files <- make_tree(dir)
  before <- file.size(files)
  out <- capture.output(written <- minkpng(dir))
  expect_setequal(written, file.path(dir, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_length(out, 2L)
  expect_true(all(file.size(written) <= before[match(written, files)]))
  expect_identical(file.size(files[!files %in% written]), before[!files %in% written])
})

test_that("an empty directory gives an empty result", {
  dir <- scratch_dir()
  expect_identical(minkpng(dir, verbose = FALSE), character(0))
})

test_that("arguments are checked with messages that name them", {
  dir <- scratch_dir()
  f <- place(sample_file("icons", "flag-gb.png"), dir)
  cases <- list(
    list(quote(minkpng(1)), "`input` must be a character vector"),
    list(quote(minkpng(character(0))), "`input` must be a character vector"),
    list(quote(minkpng(NA_character_)), "`input` must be a character vector"),
    list(quote(minkpng(file.path(dir, "nope.png"))), "`input` names paths that do not exist: .*nope\\.png"),
    list(quote(minkpng(c(f, f), c("a", "b", "c"))), "`output` must have length 1 or the length of `input` \\(2\\), not 3"),
    list(quote(minkpng(f, level = 7)), "`level` must be a single number from 0 to 6"),
    list(quote(minkpng(f, level = 2.5)), "`level` must be a whole number from 0 to 6"),
    list(quote(minkpng(f, level = NA)), "`level` must be a single number"),
    list(quote(minkpng(f, alpha = "yes")), "`alpha` must be TRUE or FALSE"),
    list(quote(minkpng(f, preserve = NA)), "`preserve` must be TRUE or FALSE"),
    list(quote(minkpng(f, verbose = c(TRUE, FALSE))), "`verbose` must be TRUE or FALSE"),
    list(quote(minkpng(f, lossy = -1)), "`lossy` must be a single number of at least 0"),
    list(quote(minkjpg(f, quality = 101)), "`quality` must be a single number from 0 to 100"),
    list(quote(minkjpg(f, quality = NaN)), "`quality` must be a single number from 0 to 100"),
    list(quote(minkpng(dir, f)), "is a file, but its input .* is a directory"),
    list(quote(minkpng(c(f, file.path(dir, "flag-gb.png")), file.path(dir, "o"), verbose = FALSE)),
         NA)  # the same pair twice is one job, not a clash
  )
  for (case in cases) {
    msg <- error_of(eval(case[[1]]))
    if (is.na(case[[2]])) {
      expect_true(is.na(msg), label = deparse(case[[1]]))
    } else {
      expect_match(msg, case[[2]], label = deparse(case[[1]]))
    }
  }
  twin <- place(c("twin/flag-gb.png" = f), dir)
  expect_match(error_of(minkpng(c(f, twin), file.path(dir, "x"))),
               "Several inputs would be written to the same output")
})
