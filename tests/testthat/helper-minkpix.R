# Shared fixtures: the package's own sample images, the shared corpus when it is there, and ways to
# run a routine while catching its R error and what it writes to R's error stream.

sample_file <- function(...) system.file("extdata", ..., package = "minkpix", mustWork = TRUE)

# The test images live in the repository under tests/images; the built tarball leaves them out, so
# tests that need them are skipped there (R CMD check).
corpus_file <- function(...) {
  candidates <- file.path(c(Sys.getenv("MINKPIX_CORPUS", "/nonexistent"), "../images", "../../images"), ...)
  found <- candidates[file.exists(candidates)]
  if (length(found) == 0L) testthat::skip("the shared image corpus is not available")
  found[[1L]]
}

# A fresh directory under the session's temporary directory, removed when the test ends.
scratch_dir <- function(env = parent.frame()) {
  dir <- tempfile("minkpix-test-")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  normalizePath(dir)
}

# Copies `files` into `dir` (under the names given by the vector's names, if any).
place <- function(files, dir) {
  targets <- file.path(dir, if (is.null(names(files))) basename(files) else names(files))
  for (d in unique(dirname(targets))) dir.create(d, recursive = TRUE, showWarnings = FALSE)
  stopifnot(all(file.copy(files, targets)))
  targets
}

# Runs `expr`; returns its console output, R's error-stream text, the R error message (NA when
# there was none) and the value.
observe <- function(expr) {
  error <- NA_character_
  value <- NULL
  messages <- character()
  out <- capture.output(
    messages <- capture.output(
      value <- tryCatch(expr, error = function(e) {
        error <<- conditionMessage(e)
        NULL
      }),
      type = "message"
    )
  )
  list(out = out, err = messages, error = error, value = value)
}

# The R error message of `expr`, or NA.
error_of <- function(expr) tryCatch({
  expr
  NA_character_
}, error = conditionMessage)

png_impl <- function(input, output = input, level = 2L, alpha = FALSE, preserve = FALSE,
                     verbose = FALSE, lossy = 0) {
  minkpng_impl(input, output, level, alpha, preserve, verbose, lossy)
}

jpg_impl <- function(input, output = input, quality = 75, verbose = FALSE) {
  minkjpg_impl(input, output, quality, verbose)
}

# mozjpeg's cjpeg, djpeg and jpegtran, built from the source the package carries by the C++ build
# (`make r-test` passes their folder).
mozjpeg_bin <- function() Sys.getenv("MINKPIX_MOZJPEG_BIN")

read_bytes <- function(path) readBin(path, "raw", file.size(path))

# Number of colour components in a JPEG's frame header (1 grayscale, 3 colour, 4 CMYK).
jpeg_components <- function(path) {
  b <- as.integer(read_bytes(path))
  i <- 3L
  while (i + 9L <= length(b)) {
    stopifnot(b[i] == 0xFF)
    marker <- b[i + 1L]
    len <- b[i + 2L] * 256L + b[i + 3L]
    if (marker %in% c(0xC0:0xC3, 0xC5:0xC7, 0xC9:0xCB, 0xCD:0xCF)) return(b[i + 9L])
    i <- i + 2L + len
  }
  NA_integer_
}

# Tests use at most two threads, whatever the machine has.
options(minkpix.threads = 2L)

# The record of work already done stays out of the user's home: every test that turns it on gets a
# folder of its own, and the others run without it, so that a file searched by one test is searched
# again by the next.
options(minkpix.cache = FALSE, minkpix.cache_dir = file.path(tempdir(), "minkpix-cache-unused"))

# Turns the cache on in a fresh folder for the calling test; returns the folder.
local_cache <- function(env = parent.frame()) {
  dir <- file.path(scratch_dir(env), "cache")
  withr::local_options(minkpix.cache = TRUE, minkpix.cache_dir = dir, .local_envir = env)
  dir
}

# A PNG's pixels as an RGBA array of doubles, whatever colour type and bit depth the file uses, so
# that files the engine reduced compare with their originals.
rgba_pixels <- function(path) {
  p <- png::readPNG(path)
  if (length(dim(p)) == 2L) dim(p) <- c(dim(p), 1L)
  channels <- dim(p)[3]
  grey <- channels <= 2L
  rgb <- if (grey) p[, , c(1L, 1L, 1L), drop = FALSE] else p[, , 1:3, drop = FALSE]
  alpha <- if (channels %in% c(2L, 4L)) p[, , channels, drop = FALSE] else array(1, c(dim(p)[1:2], 1L))
  out <- array(0, c(dim(p)[1:2], 4L))
  out[, , 1:3] <- rgb
  out[, , 4] <- alpha
  out
}

# Starts `script` in a new R process with `args`, not waiting for it; the child loads the package
# from the same libraries as this session.
start_rscript <- function(script, args = character()) {
  system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(args)), wait = FALSE,
          stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
}

# Waits up to `seconds` until `ready()` is true; returns its last answer.
wait_until <- function(ready, seconds = 120) {
  deadline <- Sys.time() + seconds
  while (!ready() && Sys.time() < deadline) Sys.sleep(0.05)
  ready()
}
