# Of the names of one file, the file's own path is the one optimised; the others point at it.

test_that("a symbolic link's target is optimised before the link, and of hard links the first", {
  skip_on_os("windows")
  dir <- scratch_dir()
  site <- file.path(dir, "site")
  place(sample_file(c("histogram.png", "horse.png")), site)
  # Listed first, before the files they name.
  stopifnot(file.symlink("horse.png", file.path(site, "a-link.png")),
            file.link(file.path(site, "histogram.png"), file.path(site, "z-hard.png")))
  original <- read_bytes(file.path(site, "horse.png"))
  dry <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE, dry_run = TRUE)
  real <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE)
  expect_identical(basename(real$input), c("a-link.png", "histogram.png", "horse.png", "z-hard.png"))
  expect_identical(real$status, c("skipped", "optimized", "optimized", "skipped"))
  expect_identical(real$note, c("same file as horse.png", NA, NA, "same file as histogram.png"))
  expect_identical(dry[c("status", "note")], real[c("status", "note")])
  # The link still points at the file, which holds the new bytes.
  expect_identical(Sys.readlink(file.path(site, "a-link.png")), "horse.png")
  expect_lt(file.size(file.path(site, "horse.png")), length(original))
  expect_identical(real$size_before[[3]], length(original) + 0)
})
