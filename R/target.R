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

# The three numbers of the native call: max_size, min_ssim, min_quality. `quality` is the highest
# quality the search may take.
jpeg_target <- function(max_size, min_ssim, min_quality, lossless, quality = 100) {
  check_whole_number(min_quality, "min_quality", 0, 100)
  if (is.null(max_size) && is.null(min_ssim)) return(list(max_size = 0, min_ssim = 0, min_quality = min_quality))
  if (!is.null(max_size) && !is.null(min_ssim)) abort("`max_size` and `min_ssim` cannot be used together.")
  if (min_quality > quality) {
    abort(sprintf("`min_quality` (%s) must not be above `quality` (%s), the highest quality the search tries.",
                  format(min_quality), format(quality)))
  }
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

# The highest quality a `min_ssim` search tries when the call gives no `quality`: measured on the
# photos of the test corpus (bench/SSIM_REPORT.md), 75 leaves most photos short of 0.98, and the
# search then falls back to a lossless rewrite; 95 lets nearly all reach it.
ssim_quality_ceiling <- 95

# The quality of a call: the one given, else the ceiling of a similarity search, else the default.
call_quality <- function(quality, quality_given, min_ssim) {
  if (!quality_given && !is.null(min_ssim)) ssim_quality_ceiling else quality
}

# ---- Targets missed ----

# The `target_missed` column: for each JPEG file under a target that the batch got to, whether its
# output misses it (larger than `max_size`, or below `min_ssim` and so rewritten losslessly or kept);
# for each PNG file under a `lossy` bound, whether even 256 colours missed it (and so it was optimised
# losslessly); NA for other files, failures and batches without a target. The size is checked on the
# result itself; the similarity and the colour error only the native search knows, and its note says
# when they were not reached.
flag_missed_targets <- function(results, kinds, target, lossy = 0) {
  missed <- rep(NA, nrow(results))
  done <- results$status %in% c("optimized", "unchanged")
  jpeg <- kinds %in% "jpg" & done
  if (!is.null(target) && target$max_size > 0) {
    missed[jpeg] <- results$size_after[jpeg] > target$max_size
  } else if (!is.null(target) && target$min_ssim > 0) {
    missed[jpeg] <- grepl(ssim_missed_pattern, results$note[jpeg])
  }
  if (isTRUE(lossy > 0)) {
    png <- kinds %in% "png" & done
    missed[png] <- grepl(lossy_missed_pattern, results$note[png])
  }
  results$target_missed <- missed
  results
}

# The notes of a similarity search that did not reach its bound.
ssim_missed_pattern <- "no quality up to [0-9]+ keeps SSIM|SSIM not measured"

# The note of a PNG kept lossless because its quantised pixels missed the `lossy` bound.
lossy_missed_pattern <- "^lossless: [0-9]+ colours give Delta E "

# One warning per kind of target that counts the files which missed it and names a few with what
# they reached; the rows travel in `results`.
warn_missed_targets <- function(results, target, kinds, lossy = 0) {
  jpeg <- kinds %in% "jpg" & !is.na(results$target_missed)
  if (any(results$target_missed[jpeg])) {
    what <- if (target$max_size > 0) {
      sprintf("`max_size` (%s)", format_size(target$max_size))
    } else {
      sprintf("`min_ssim` (%s)", format(target$min_ssim))
    }
    warn_target(results, jpeg, "JPEG", what)
  }
  png <- kinds %in% "png" & !is.na(results$target_missed)
  if (any(results$target_missed[png])) {
    kept <- if (sum(results$target_missed[png]) == 1L) "so it was optimised losslessly" else
      "so they were optimised losslessly"
    warn_target(results, png, "PNG", sprintf("`lossy` (%s) even at 256 colours, %s", format(lossy), kept))
  }
  invisible()
}

warn_target <- function(results, among, kind, what) {
  missed <- which(among & results$target_missed)
  total <- sum(among)
  rows <- results[missed, , drop = FALSE]
  prefix <- common_dir_prefix_len(results$output)
  names <- vapply(rows$output, display_name, character(1), prefix = prefix, USE.NAMES = FALSE)
  warn_files("target",
             sprintf("%d of %d %s %s missed %s", length(missed), total, kind, if (total == 1L) "file" else "files", what),
             ifelse(is.na(rows$note), names, paste0(names, ": ", rows$note)), rows, "target_missed")
}

# The same for one image in memory, which has no results to point at: `note` is its note.
warn_missed_bound_raw <- function(note, lossy) {
  if (!isTRUE(lossy > 0) || !isTRUE(grepl(lossy_missed_pattern, note))) return(invisible())
  warn(sprintf("The image was optimised losslessly: %s of `lossy`.", sub("^lossless: ", "", note)), "target")
}
