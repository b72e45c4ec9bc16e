#' Make JPEG files smaller without losing quality twice
#'
#' `minkjpg()` estimates each file's quality from its quantisation tables. A
#' file above the requested `quality` is decoded and encoded again with mozjpeg
#' at that quality (grayscale stays grayscale); a file at or below it is only
#' rewritten losslessly: mozjpeg's coefficient transcoding with optimised
#' Huffman tables and progressive scans, which keeps every decoded pixel. Of
#' the re-encode, the lossless rewrite and the file as it is, the smallest is
#' kept, so a file never grows and running `minkjpg()` twice changes nothing
#' the second time. The report line says which path each file took. Damaged
#' files (truncated, corrupt data) fail with the decoder's reason and are left
#' untouched.
#'
#' @inheritParams minkpng
#' @param input Character vector of JPEG files and directories. A directory is
#'   searched recursively (see `include` and `exclude`) for files whose names end in `.jpg` or `.jpeg`, in any
#'   letter case; files named directly are taken whatever their extension.
#' @param quality Encoder quality from 0 to 100; higher means better quality and
#'   larger files. At 100 every file is rewritten losslessly.
#' @param lossless `TRUE` never decodes the pixels: every file is rewritten
#'   losslessly whatever `quality` says. Under `strip = "all"` the bytes are
#'   those of mozjpeg's `jpegtran -copy none`.
#' @param max_size A size each JPEG should fit, in bytes or as a text such as
#'   `"150KB"` or `"1.5 MB"` (KB and MB are 1024 and 1024^2 bytes, as the
#'   report writes sizes). A file is re-encoded at the highest quality, at most
#'   `quality`, whose output fits; the search halves the qualities left with
#'   each encode. A file that already fits with no more than `quality` is only
#'   rewritten losslessly. One that does not fit even at `min_quality` gets its
#'   smallest output, its note says the size it reached and its
#'   `target_missed` is `TRUE`. The note gives the quality chosen
#'   ("re-encoded at quality 62 to fit 150 KB", or "re-encoded at quality 75,
#'   fits 150 KB" when the highest quality allowed already fits). A batch in
#'   which files miss their target ends with one warning (class
#'   `minkpix_warning_target`) that counts them and carries their rows in its
#'   `results` field.
#' @param min_ssim A perceived quality to keep instead of a quality number: a
#'   structural similarity (SSIM, from 0 to 1) that each re-encoded JPEG keeps
#'   to the decoded original. A file is re-encoded at the lowest quality from
#'   `min_quality` to `quality` that keeps at least this SSIM; when none does,
#'   it is rewritten losslessly and its `target_missed` is `TRUE`. Without a
#'   `quality` in the call the search goes up to 95, not 75: over a set of
#'   test photos, about half cannot keep 0.98 at 75, while all but a few keep
#'   it by 95. SSIM is measured on the luma (the file's Y
#'   channel) as Wang et al. (2004) define it, with a 7 x 7 window as
#'   scikit-image's `structural_similarity()` takes by default; 0.98 to 0.99
#'   is hard to tell apart on a screen. Not measured for CMYK files, which are
#'   then rewritten losslessly. Use one of `max_size` and `min_ssim`.
#' @param min_quality The lowest quality the `max_size` and `min_ssim`
#'   searches go to (40 by default: below it, blocks start to show on most
#'   photos); at most `quality`.
#' @return Invisibly, a data frame with one row per file, as [minkpng()]
#'   returns.
#' @inheritSection minkpng Errors
#' @seealso [minkpng()] for PNG files; [minkjpg_impl()] for the routine it calls.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkjpg-example")
#' results <- minkjpg(samples, out, quality = 80, cache = FALSE)
#' results[c("output", "size_before", "size_after", "status")]
#' unlink(out, recursive = TRUE)
#' @export
minkjpg <- function(input, output = input, quality = 75, verbose = TRUE,
                    on_error = c("continue", "stop"), threads = NULL,
                    strip = "safe", lossless = FALSE, preserve = TRUE,
                    cache = getOption("minkpix.cache", TRUE), include = NULL, exclude = NULL,
                    max_size = NULL, min_ssim = NULL, min_quality = 40, dry_run = FALSE, verify = TRUE) {
  options <- batch_options(strip = strip, quality = call_quality(quality, !missing(quality), min_ssim),
                           lossless = lossless, preserve = preserve, threads = threads, cache = cache,
                           max_size = max_size, min_ssim = min_ssim, min_quality = min_quality,
                           verify = verify)
  verbose <- check_verbose(verbose)
  on_error <- check_choice(on_error, "on_error", c("continue", "stop"))
  batch <- plan_batch(input, output, "\\.jpe?g$", include, exclude)
  invisible(run_dry_or_real("jpg", batch, options, verbose, on_error, "JPEG", dry_run))
}
