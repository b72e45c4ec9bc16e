#' Make PNG files smaller without changing a pixel
#'
#' `minkpng()` runs PNG files through the package's lossless engine: it tries
#' smaller bit depths, colour types and palettes, scan-line filter strategies and
#' compression settings, and writes the smallest valid PNG it finds. The pixels
#' are never changed (unless `lossy` asks for it); when nothing smaller is found
#' the file is written unchanged. Ancillary chunks (text, time stamps, colour
#' profiles and the like) are not carried over.
#'
#' @param input Character vector of PNG files and directories. A directory is
#'   searched recursively for files whose names end in `.png`, in any letter
#'   case; files named directly are taken whatever their extension.
#' @param output Where the results go. The default, `input`, replaces every file
#'   in place. Otherwise either one path per element of `input` or a single
#'   path for all of them. A directory input writes into the matching output
#'   directory, keeping the tree below it; a file input writes to its output
#'   path, or into it when that is an existing directory, ends in `/`, or is the
#'   one output of several inputs. Missing directories are created.
#' @param level Optimisation effort, a whole number from 0 (fastest) to 6 (tries
#'   the most, smallest files).
#' @param alpha `TRUE` lets the engine change the colour of fully transparent
#'   pixels, which cannot be seen but can compress better.
#' @param preserve `TRUE` gives each output the permissions and timestamps of
#'   its input (lossless mode only).
#' @param verbose `TRUE` prints one line per file with its size before and after.
#' @param lossy `0` (the default) keeps every pixel. A positive number allows a
#'   lossy step first: each image is reduced to the fewest colours (at most 256)
#'   whose perceptual error (CIE76 Delta E) stays within this bound, then
#'   optimised losslessly. Around 1 to 3 is hard to see.
#' @return The output paths, invisibly, in the order the files were processed.
#' @seealso [minkjpg()] for JPEG files; [minkpng_impl()] for the routine it calls.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpng-example")
#' written <- minkpng(samples, out, level = 1)
#' basename(written)
#' unlink(out, recursive = TRUE)
#' @export
minkpng <- function(input, output = input, level = 2L, alpha = FALSE, preserve = TRUE,
                    verbose = TRUE, lossy = 0) {
  check_whole_number(level, "level", 0, 6)
  check_flag(alpha, "alpha")
  check_flag(preserve, "preserve")
  check_flag(verbose, "verbose")
  check_number(lossy, "lossy", 0, Inf)
  batch <- plan_batch(input, output, "\\.png$")
  minkpng_impl(batch$input, batch$output, as.integer(level), alpha, preserve, verbose,
               as.double(lossy))
  invisible(batch$output)
}

#' Make JPEG files smaller by re-encoding them
#'
#' `minkjpg()` decodes each JPEG file and encodes it again with mozjpeg at the
#' given quality, with optimised Huffman coding. Grayscale files stay grayscale.
#' Embedded metadata (Exif, ICC profiles, comments) is not carried over. The new
#' file is written even when it is larger than the old one, which can happen
#' for files that were already compressed hard. At `quality = 100` files are
#' copied unchanged.
#'
#' @inheritParams minkpng
#' @param input Character vector of JPEG files and directories. A directory is
#'   searched recursively for files whose names end in `.jpg` or `.jpeg`, in any
#'   letter case; files named directly are taken whatever their extension.
#' @param quality Encoder quality from 0 to 100; higher means better quality and
#'   larger files. 100 copies the files unchanged.
#' @return The output paths, invisibly, in the order the files were processed.
#' @seealso [minkpng()] for PNG files; [minkjpg_impl()] for the routine it calls.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkjpg-example")
#' written <- minkjpg(samples, out, quality = 80)
#' basename(written)
#' unlink(out, recursive = TRUE)
#' @export
minkjpg <- function(input, output = input, quality = 75, verbose = TRUE) {
  check_number(quality, "quality", 0, 100)
  check_flag(verbose, "verbose")
  batch <- plan_batch(input, output, "\\.jpe?g$")
  minkjpg_impl(batch$input, batch$output, as.double(quality), verbose)
  invisible(batch$output)
}

# Expands directories into the files below them and pairs every input file with its output path.
plan_batch <- function(input, output, pattern) {
  check_paths(input, "input")
  check_paths(output, "output")
  if (length(output) != 1L && length(output) != length(input)) {
    stop(sprintf("`output` must have length 1 or the length of `input` (%d), not %d.",
                 length(input), length(output)), call. = FALSE)
  }
  # One output for several inputs can only be a directory that collects them all.
  collect <- length(output) == 1L && length(input) > 1L
  input <- enc2utf8(path.expand(input))
  output <- enc2utf8(rep_len(path.expand(output), length(input)))
  absent <- !file.exists(input)
  if (any(absent)) {
    stop("`input` names paths that do not exist: ",
         paste(dQuote(input[absent], FALSE), collapse = ", "), call. = FALSE)
  }

  from <- character()
  to <- character()
  for (k in seq_along(input)) {
    if (dir.exists(input[k])) {
      if (file.exists(output[k]) && !dir.exists(output[k])) {
        stop(sprintf("`output` %s is a file, but its input %s is a directory.",
                     dQuote(output[k], FALSE), dQuote(input[k], FALSE)), call. = FALSE)
      }
      found <- sort(list.files(input[k], pattern = pattern, ignore.case = TRUE, recursive = TRUE))
      from <- c(from, file.path(drop_trailing_separator(input[k]), found))
      to <- c(to, file.path(drop_trailing_separator(output[k]), found))
    } else {
      into_dir <- input[k] != output[k] &&
        (collect || dir.exists(output[k]) || grepl("[/\\\\]$", output[k]))
      from <- c(from, input[k])
      to <- c(to, if (into_dir) file.path(drop_trailing_separator(output[k]), basename(input[k])) else output[k])
    }
  }

  keep <- !duplicated(paste(from, to, sep = "\r"))
  from <- from[keep]
  to <- to[keep]
  clash <- duplicated(to)
  if (any(clash)) {
    stop("Several inputs would be written to the same output: ",
         paste(dQuote(unique(to[clash]), FALSE), collapse = ", "), call. = FALSE)
  }
  list(input = from, output = to)
}

drop_trailing_separator <- function(path) {
  trimmed <- sub("[/\\\\]+$", "", path)
  ifelse(nzchar(trimmed), trimmed, path)
}

check_paths <- function(x, name) {
  if (!is.character(x) || length(x) == 0L || anyNA(x) || !all(nzchar(x))) {
    stop(sprintf("`%s` must be a character vector of file or directory paths (no NA, no empty strings).",
                 name), call. = FALSE)
  }
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE.", name), call. = FALSE)
  }
}

check_number <- function(x, name, lower, upper) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < lower || x > upper) {
    range <- if (is.finite(upper)) sprintf("from %s to %s", lower, upper) else sprintf("of at least %s", lower)
    stop(sprintf("`%s` must be a single number %s.", name, range), call. = FALSE)
  }
}

check_whole_number <- function(x, name, lower, upper) {
  check_number(x, name, lower, upper)
  if (x != round(x)) {
    stop(sprintf("`%s` must be a whole number from %s to %s.", name, lower, upper), call. = FALSE)
  }
}
