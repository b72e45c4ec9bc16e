# The JPEG target of minkjpg(), minkpix() and minkjpg_raw(): a size to fit or a similarity to keep,
# checked here and passed to the native search as three numbers (0 meaning none).

# "150KB", "1.5 MB", "200000" or a number of bytes; KB and MB are 1024 and 1024^2 bytes, as the
# report writes sizes.
parse_size <- function(x, name) {
  bad <- function() {
    abort(sprintf("`%s` must be a size in bytes: a positive number, or a text such as \"150KB\" or \"1.5 MB\".", name))
  }
  if (is.numeric(x)) {
    if (length(x) != 1L || is.na(x) || !is.finite(x) || x < 1) bad()
    return(floor(x))
  }
  if (!is.character(x) || length(x) != 1L || is.na(x)) bad()
  parts <- regmatches(x, regexec("^\\s*([0-9]*\\.?[0-9]+(?:[eE][+-]?[0-9]+)?)\\s*([A-Za-z]*)\\s*$", x, perl = TRUE))[[1L]]
  if (length(parts) == 0L) bad()
  unit <- toupper(parts[[3L]])
  scale <- c(B = 1, K = 1024, KB = 1024, KIB = 1024, M = 1024^2, MB = 1024^2, MIB = 1024^2,
             G = 1024^3, GB = 1024^3, GIB = 1024^3)
  if (nzchar(unit) && !unit %in% names(scale)) bad()
  bytes <- as.numeric(parts[[2L]]) * if (nzchar(unit)) scale[[unit]] else 1
  if (!is.finite(bytes) || bytes < 1) bad()
  floor(bytes)
}

# The three numbers of the native call: max_size, min_ssim, min_quality.
jpeg_target <- function(max_size, min_ssim, min_quality, lossless) {
  check_whole_number(min_quality, "min_quality", 0, 100)
  if (is.null(max_size) && is.null(min_ssim)) return(list(max_size = 0, min_ssim = 0, min_quality = min_quality))
  if (!is.null(max_size) && !is.null(min_ssim)) abort("`max_size` and `min_ssim` cannot be used together.")
  if (isTRUE(lossless)) {
    abort("`max_size` and `min_ssim` re-encode the picture: they cannot be used with `lossless = TRUE`.")
  }
  size <- if (is.null(max_size)) 0 else parse_size(max_size, "max_size")
  if (!is.null(min_ssim)) {
    if (!is.numeric(min_ssim) || length(min_ssim) != 1L || is.na(min_ssim) || min_ssim <= 0 || min_ssim > 1) {
      abort("`min_ssim` must be a single number above 0 and at most 1.")
    }
  }
  list(max_size = size, min_ssim = if (is.null(min_ssim)) 0 else as.double(min_ssim), min_quality = min_quality)
}
