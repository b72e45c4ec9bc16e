# What the drivers do, seen through R: batch checks, directory creation, the report, levels,
# in-place optimisation and the JPEG failures, which end with the routine's generic error and their
# reason on the error stream.

test_that("a length mismatch fails before any file or directory is touched", {
  dir <- scratch_dir()
  a <- place(sample_file("icons", "flag-gb.png"), dir)
  before <- read_bytes(a)
  for (run in list(
    function() png_impl(c(a, a), file.path(dir, "new", "a.png")),
    function() jpg_impl(c(a, a), file.path(dir, "new", "a.jpg"))
  )) {
    obs <- observe(run())
    expect_match(obs$error, "^User function panicked: mink(png|jpg)_impl$")
    expect_identical(obs$err, "Input and output vectors must have the same length")
    expect_false(dir.exists(file.path(dir, "new")))
    expect_identical(read_bytes(a), before)
  }
})

test_that("the second of three missing inputs stops the batch before the first file", {
  dir <- scratch_dir()
  inputs <- place(sample_file("icons", c("flag-gb.png", "user-trash.png", "flag-gb.png")), dir)
  inputs[2] <- file.path(dir, "missing.png")
  outputs <- file.path(dir, c("o1", "o2", "o3"), "x.png")
  obs <- observe(png_impl(inputs, outputs))
  expect_identical(obs$error, "User function panicked: minkpng_impl")
  expect_identical(obs$err, paste0("Input file does not exist: ", inputs[2]))
  expect_false(any(dir.exists(dirname(outputs))))
})

test_that("missing output directories are created with their ancestors", {
  dir <- scratch_dir()
  input <- place(sample_file("icons", "flag-gb.png"), dir)
  output <- file.path(dir, "a", "b", "c", "flag.png")
  expect_null(png_impl(input, output))
  expect_true(file.exists(output))
  jpeg_out <- file.path(dir, "d", "e", "gray.jpg")
  expect_null(jpg_impl(sample_file("video-frame-gray.jpg"), jpeg_out))
  expect_true(file.exists(jpeg_out))
})

test_that("the report shortens names by the common directories and signs the change", {
  dir <- scratch_dir()
  inputs <- place(c(a.jpg = sample_file("grace-hopper.jpg"), b.jpg = sample_file("video-frame-gray.jpg")),
                  file.path(dir, "in"))
  outputs <- file.path(dir, "out", c("a.jpg", "b.jpg"))
  obs <- observe(jpg_impl(inputs, outputs, quality = 50, verbose = TRUE))
  expect_true(is.na(obs$error))
  pattern <- "^%s -> %s \\| [0-9]+\\.[0-9] (B|KB) -> [0-9]+\\.[0-9] (B|KB) \\(%s[0-9]+\\.[0-9]%%\\)$"
  expect_match(obs$out[1], sprintf(pattern, "a.jpg", "a.jpg", "-"))
  # At a quality far above the one it was made with, a small file grows: the sign turns "+".
  obs <- observe(jpg_impl(outputs[2], file.path(dir, "q95.jpg"), quality = 95, verbose = TRUE))
  expect_match(obs$out, sprintf(pattern, "b.jpg", "q95.jpg", "\\+"))
  expect_gt(file.size(file.path(dir, "q95.jpg")), file.size(outputs[2]))

  # In place: the name once, and the sizes compare the file before and after.
  before <- file.size(inputs[1])
  obs <- observe(jpg_impl(inputs[1], inputs[1], quality = 40, verbose = TRUE))
  after <- file.size(inputs[1])
  expect_lt(after, before)
  expect_match(obs$out, "^a\\.jpg \\| [0-9.]+ KB -> [0-9.]+ KB \\(-[0-9.]+%\\)$")
  expect_match(obs$out, sprintf("| %.1f KB -> %.1f KB", before / 1024, after / 1024), fixed = TRUE)
})

test_that("PNG in place keeps a valid file and reports it once", {
  dir <- scratch_dir()
  input <- place(sample_file("histogram.png"), file.path(dir, "img"))
  before <- file.size(input)
  obs <- observe(png_impl(input, input, verbose = TRUE))
  expect_true(is.na(obs$error))
  expect_match(obs$out, "^histogram\\.png \\| [0-9.]+ KB -> [0-9.]+ KB \\([+-][0-9]+\\.[0-9]%\\)$")
  expect_lte(file.size(input), before)
  expect_identical(read_bytes(input)[1:8], as.raw(c(0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A)))
})

test_that("only the low 8 bits of level count: 256 acts as 0 and -1 as 6", {
  dir <- scratch_dir()
  input <- sample_file("icons", "user-trash.png")
  run <- function(level) {
    out <- file.path(dir, paste0("level", level, ".png"))
    png_impl(input, out, level = level)
    read_bytes(out)
  }
  # The two ends of the preset range compress this icon differently, so the identities say something.
  expect_false(identical(run(0L), run(6L)))
  expect_identical(run(256L), run(0L))
  expect_identical(run(-1L), run(6L))
  expect_identical(run(100), run(6L))
})

test_that("lossy bounds of 0, below 0 and NaN take the lossless path", {
  dir <- scratch_dir()
  input <- sample_file("icons", "user-trash.png")
  lossless <- file.path(dir, "lossless.png")
  png_impl(input, lossless)
  for (bound in c(0, -1, NaN, -Inf)) {
    out <- file.path(dir, "bound.png")
    expect_null(png_impl(input, out, lossy = bound))
    expect_identical(read_bytes(out), read_bytes(lossless))
  }
})

test_that("JPEG: grayscale stays one channel, quality 100 copies, broken inputs fail cleanly", {
  dir <- scratch_dir()
  gray <- file.path(dir, "gray.jpg")
  jpg_impl(sample_file("video-frame-gray.jpg"), gray, quality = 80)
  expect_identical(jpeg_components(gray), 1L)
  colour <- file.path(dir, "colour.jpg")
  jpg_impl(sample_file("grace-hopper.jpg"), colour, quality = 80)
  expect_identical(jpeg_components(colour), 3L)

  # Quality 100 and above copies byte for byte, whatever the content, onto itself as well.
  for (q in c(100, 150, Inf, 99.99999999)) {
    copy <- file.path(dir, "copy.png")
    jpg_impl(sample_file("horse.png"), copy, quality = q)
    expect_identical(read_bytes(copy), read_bytes(sample_file("horse.png")))
    jpg_impl(copy, copy, quality = q)
    expect_identical(read_bytes(copy), read_bytes(sample_file("horse.png")))
  }

  empty <- file.path(dir, "empty.jpg")
  file.create(empty)
  obs <- observe(jpg_impl(empty, file.path(dir, "out.jpg")))
  expect_identical(obs$error, "User function panicked: minkjpg_impl")
  expect_identical(obs$err, paste0("Failed to decompress ", empty, ": unexpected end of file"))

  # When the JPEG library gives up, its own reason goes to the error stream with the file's name.
  not_jpeg <- place(c(picture.jpg = sample_file("horse.png")), dir)
  obs <- observe(jpg_impl(not_jpeg, file.path(dir, "out2.jpg")))
  expect_identical(obs$error, "User function panicked: minkjpg_impl")
  expect_identical(obs$err, paste0("Failed to decompress ", not_jpeg, ": Not a JPEG file: starts with 0x89 0x50"))
  # Scan data the decoder lost its place in: its warning is the reason, and nothing is written.
  damaged <- corpus_file("jpeg", "broken", "generated_damaged_zero_bytes.jpg")
  obs <- observe(jpg_impl(damaged, file.path(dir, "out3.jpg")))
  expect_identical(obs$error, "User function panicked: minkjpg_impl")
  expect_identical(obs$err, paste0("Failed to read ", damaged,
                                   ": Corrupt JPEG data: 1184 extraneous bytes before marker 0xd9"))
  expect_false(file.exists(file.path(dir, "out3.jpg")))
})

test_that("a driver's message reaches the process's standard error stream", {
  rscript <- file.path(R.home("bin"), "Rscript")
  missing <- file.path(tempdir(), "no-such-file.png")
  code <- sprintf('library(minkpix); minkpng_impl("%s", "x.png", 2L, FALSE, FALSE, FALSE, 0)', missing)
  err_file <- tempfile()
  status <- system2(rscript, c("-e", shQuote(code)), stdout = FALSE, stderr = err_file,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  err <- readLines(err_file)
  expect_false(status == 0)
  expect_true(paste0("Input file does not exist: ", missing) %in% err)
  expect_true(any(grepl("User function panicked: minkpng_impl", err, fixed = TRUE)))
})
