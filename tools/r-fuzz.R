# Mutated images through the R functions, as a user's code would meet them: every call must either
# return a raw vector or signal an error of the package's classes (minkpix_error and one of its
# categories), with a message R can print. A crash ends R, which fails the run as well.
#
#   Rscript tools/r-fuzz.R [SEED] [SECONDS] [OUTDIR]
#
# Each failing input is kept in OUTDIR (build/r-fuzz by default) under the call that failed, so that
# `minkpng_raw(readBin(file, "raw", file.size(file)))` replays it.
args <- commandArgs(trailingOnly = TRUE)
seed <- if (length(args) >= 1) as.integer(args[[1]]) else 1L
seconds <- if (length(args) >= 2) as.numeric(args[[2]]) else 60
outdir <- if (length(args) >= 3) args[[3]] else file.path("build", "r-fuzz")

suppressPackageStartupMessages(library(minkpix))
options(minkpix.threads = 1L, minkpix.cache = FALSE)
set.seed(seed)

images <- file.path("tests", "images", c(
  "png/suite/basn3p08.png", "png/suite/basi4a16.png", "png/suite/exif2c08.png", "png/suite/tbbn3p08.png",
  "png/suite/s35i3p04.png", "png/suite/basn2c16.png",
  "jpeg/goimage_video-005_grayscale_progressive.jpg", "jpeg/goimage_video-001_progressive_420_q50.jpg",
  "jpeg/goimage_video-001_sampling_410_q50.jpg", "jpeg/mozjpeg_testimgint_baseline.jpg"
))
missing <- images[!file.exists(images)]
if (length(missing)) stop("r-fuzz: missing test images: ", paste(missing, collapse = ", "))
seeds <- lapply(images, function(f) readBin(f, "raw", file.size(f)))
is_png <- grepl("\\.png$", images)

# The offsets of a PNG's chunk type fields, walking the lengths as they stand.
chunk_type_offsets <- function(x) {
  at <- 9L
  offsets <- integer()
  while (at + 7L <= length(x)) {
    len <- sum(as.integer(x[at:(at + 3L)]) * c(16777216, 65536, 256, 1))
    offsets <- c(offsets, (at + 4L):(at + 7L))
    if (!is.finite(len) || len > length(x)) break
    at <- at + 12L + as.integer(len)
  }
  offsets
}

mutate <- function(x, png) {
  n <- length(x)
  if (n == 0L) return(x)
  switch(sample.int(7L, 1L),
    { # a few bits flipped
      for (i in seq_len(sample.int(8L, 1L))) {
        k <- sample.int(n, 1L)
        x[k] <- xor(x[k], as.raw(bitwShiftL(1L, sample.int(8L, 1L) - 1L)))
      }
      x
    },
    { # bytes overwritten, NUL and 0xFF among them
      k <- sample.int(n, min(n, sample.int(6L, 1L)))
      x[k] <- as.raw(sample(c(0L, 255L, sample.int(256L, 1L) - 1L), length(k), replace = TRUE))
      x
    },
    x[seq_len(sample.int(n + 1L, 1L) - 1L)], # truncated, down to nothing
    { # a chunk type (or, for a JPEG, a marker) byte made unprintable
      offsets <- if (png) chunk_type_offsets(x) else which(x == as.raw(0xFF)) + 1L
      offsets <- offsets[offsets <= n]
      if (length(offsets)) x[offsets[sample.int(length(offsets), 1L)]] <- as.raw(sample(c(0L, 1L, 127L, 200L), 1L))
      x
    },
    { # a slice repeated
      from <- sample.int(n, 1L)
      to <- min(n, from + sample.int(64L, 1L))
      at <- sample.int(n, 1L)
      c(x[seq_len(at)], x[from:to], x[-seq_len(at)])
    },
    x[-(sample.int(n, 1L):min(n, sample.int(n, 1L) + sample.int(32L, 1L)))], # a slice cut out
    { # the head of one image and the tail of another
      other <- seeds[[sample.int(length(seeds), 1L)]]
      cut <- sample.int(n, 1L)
      c(x[seq_len(cut)], other[-seq_len(min(length(other), cut))])
    }
  )
}

call_one <- function(x, png) {
  strip <- sample(c("safe", "all", "none"), 1L)
  if (png) {
    args <- list(level = sample(0:2, 1L), lossy = sample(c(0, 0, 3), 1L), strip = strip)
    list(name = "minkpng_raw", args = args, run = function() do.call(minkpng_raw, c(list(x), args)))
  } else {
    args <- list(quality = sample(c(40, 75, 95), 1L), lossless = sample(c(TRUE, FALSE), 1L), strip = strip)
    list(name = "minkjpg_raw", args = args, run = function() do.call(minkjpg_raw, c(list(x), args)))
  }
}

categories <- paste0("minkpix_error_", c("decode", "write", "limit", "argument"))
problems <- 0L
runs <- 0L
classed <- 0L
keep <- function(x, what) {
  dir.create(outdir, recursive = TRUE, showWarnings = FALSE)
  file <- file.path(outdir, sprintf("seed%d-run%d.bin", seed, runs))
  writeBin(x, file)
  message("r-fuzz: ", what, "\n  input kept as ", file)
}

deadline <- Sys.time() + seconds
while (Sys.time() < deadline) {
  runs <- runs + 1L
  i <- sample.int(length(seeds), 1L)
  x <- seeds[[i]]
  for (round in seq_len(sample.int(3L, 1L))) x <- mutate(x, is_png[[i]])
  # Now and then the other function's bytes, as a user mixing up the two would give them.
  png <- if (runif(1) < 0.1) !is_png[[i]] else is_png[[i]]
  call <- call_one(x, png)
  outcome <- tryCatch(call$run(), error = function(e) e)
  what <- sprintf("%s(x, %s)", call$name, paste(names(call$args), vapply(call$args, deparse, ""), sep = " = ",
                                                 collapse = ", "))
  if (inherits(outcome, "error")) {
    message_ok <- tryCatch(is.character(conditionMessage(outcome)) && validUTF8(conditionMessage(outcome)),
                           error = function(e) FALSE)
    if (!inherits(outcome, "minkpix_error") || !any(inherits(outcome, categories, which = TRUE) > 0) || !message_ok) {
      problems <- problems + 1L
      keep(x, sprintf("%s signalled %s: %s", what, paste(class(outcome), collapse = "/"),
                      tryCatch(conditionMessage(outcome), error = function(e) "<no message>")))
    } else {
      classed <- classed + 1L
    }
  } else if (!is.raw(outcome)) {
    problems <- problems + 1L
    keep(x, sprintf("%s returned a %s, not a raw vector", what, class(outcome)[[1]]))
  }
}
message(sprintf("r-fuzz: seed %d, %d mutated images in %.0f s, %d classed errors, %d problems",
                seed, runs, seconds, classed, problems))
if (problems > 0L) quit(status = 1L)
