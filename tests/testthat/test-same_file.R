# Of the names of one file, the file's own path is the one optimised; the others point at it, and the
# savings are counted once.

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

test_that("names of one file are optimised and counted once; the savings are what the disk freed", {
  skip_on_os("windows")
  skip_if(Sys.which("du") == "", "du is not installed")
  dir <- scratch_dir()
  place(sample_file(c("histogram.png", "horse.png")), file.path(dir, "site"))
  site <- file.path(dir, "site")
  dir.create(file.path(site, "sub"))
  stopifnot(file.link(file.path(site, "histogram.png"), file.path(site, "sub", "hard.png")),
            file.symlink("../horse.png", file.path(site, "sub", "link.png")))
  # du counts a file with two names once, and a symbolic link as the link itself.
  used <- function() as.numeric(strsplit(system2("du", c("-sb", shQuote(site)), stdout = TRUE), "\t")[[1]][1])
  before <- used()
  dry <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE, dry_run = TRUE)
  expect_identical(used(), before)
  real <- minkpng(site, level = 1, cache = FALSE, verbose = FALSE)
  freed <- before - used()
  expect_identical(real$status, c("optimized", "optimized", "skipped", "skipped"))
  expect_identical(real$note[3:4], c("same file as histogram.png", "same file as horse.png"))
  expect_identical(dry[c("status", "note")], real[c("status", "note")])
  done <- !is.na(real$size_after)
  expect_gt(freed, 0)
  expect_identical(sum(real$size_before[done] - real$size_after[done]), freed)
  expect_match(capture.output(print(real))[6], sprintf("[(]%s saved", minkpix:::format_size(freed)))
})

test_that("names of one file written elsewhere are separate outputs, each written", {
  skip_on_os("windows")
  dir <- scratch_dir()
  a <- place(sample_file("horse.png"), dir)
  b <- file.path(dir, "hard.png")
  stopifnot(file.link(a, b))
  other <- place(c("other.png" = sample_file("histogram.png")), dir)
  cases <- list(
    list(input = c(a, b, other), output = c(a, b, other), first = c(NA, 1L, NA)),
    list(input = c(b, a), output = c(b, a), first = c(NA, 1L)),
    list(input = c(a, b), output = file.path(dir, c("x.png", "y.png")), first = c(NA_integer_, NA_integer_)),
    # Only the names replaced in place are one output.
    list(input = c(a, b, a), output = c(a, file.path(dir, "y.png"), file.path(dir, "z.png")),
         first = rep(NA_integer_, 3))
  )
  for (case in cases) {
    expect_identical(minkpix:::same_file_as(case$input, case$output), as.integer(case$first),
                     label = paste(basename(case$input), "->", basename(case$output), collapse = ", "))
  }
})

test_that("a one-kind function skips another image format but lets a PNG named .jpg fail", {
  dir <- scratch_dir()
  files <- place(c("gif.jpg" = sample_file("horse.png"), "png.jpg" = sample_file("horse.png"),
                   "text.jpg" = sample_file("SOURCES.md")), dir)
  writeBin(c(charToRaw("GIF89a"), as.raw(c(1, 0, 1, 0))), files[[1]])
  res <- suppressWarnings(minkjpg(files, file.path(dir, "out"), cache = FALSE, verbose = FALSE))
  expect_identical(res$status, c("skipped", "failed", "failed"))
  expect_identical(res$note[[1]], "content is GIF, neither PNG nor JPEG")
  expect_false(anyNA(res$message[2:3]))
})
