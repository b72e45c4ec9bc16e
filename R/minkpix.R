#' Make the PNG and JPEG files of a folder smaller in one call
#'
#' `minkpix()` takes a folder as a website, a rendered report or an app keeps
#' it, with PNG and JPEG files side by side, and optimises each file as
#' [minkpng()] or [minkjpg()] would. A file's kind comes from its content (its
#' signature), not its name: a PNG named `photo.jpg` is optimised as a PNG and
#' keeps its name. Files of neither kind are left alone and not listed, except
#' those whose names promise an image (`.png`, `.apng`, `.jpg`, `.jpeg`,
#' `.jpe`, `.jfif`) or that are named directly in `input`: those are listed as
#' `"skipped"` with the reason in their note.
#'
#' The report and the results have one row per file, as those of [minkpng()].
#' PNG and JPEG files share one batch and its threads, the largest files first
#' whatever their kind (with `on_error = "stop"` the files run in their order;
#' under a future plan the workers take the PNG files, then the JPEG files).
#' Report lines come as files finish; the rows of the results come in the
#' order of the batch.
#'
#' @inheritParams minkpng
#' @inheritParams minkjpg
#' @param input Character vector of files and directories. A directory is
#'   searched recursively for files (see `include` and `exclude`), whatever
#'   their names.
#' @param level,alpha,lossy For PNG files, as in [minkpng()].
#' @param quality,lossless,max_size,min_ssim,min_quality For JPEG files, as
#'   in [minkjpg()].
#' @return Invisibly, a data frame with one row per file, as [minkpng()]
#'   returns.
#' @inheritSection minkpng Errors
#' @seealso [minkpng()] and [minkjpg()], which take one kind each and choose
#'   files by their names.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpix-example")
#' results <- minkpix(samples, out, level = 1, quality = 80, cache = FALSE)
#' results[c("output", "size_before", "size_after", "status")]
#' unlink(out, recursive = TRUE)
#' @export
minkpix <- function(input, output = input, level = 2L, quality = 75, lossy = 0, lossless = FALSE,
                    alpha = FALSE, strip = "safe", preserve = TRUE, verbose = TRUE,
                    on_error = c("continue", "stop"), threads = NULL,
                    cache = getOption("minkpix.cache", TRUE), include = NULL, exclude = NULL,
                    max_size = NULL, min_ssim = NULL, min_quality = 40, dry_run = FALSE, verify = TRUE) {
  options <- batch_options(strip = strip, level = level, alpha = alpha, preserve = preserve, lossy = lossy,
                           quality = call_quality(quality, !missing(quality), min_ssim), lossless = lossless,
                           threads = threads, cache = cache, max_size = max_size, min_ssim = min_ssim,
                           min_quality = min_quality, verify = verify)
  verbose <- check_verbose(verbose)
  on_error <- check_choice(on_error, "on_error", c("continue", "stop"))
  batch <- classify_batch(plan_batch(input, output, NULL, include, exclude))
  invisible(run_dry_or_real("mixed", batch, options, verbose, on_error, "PNG or JPEG", dry_run))
}

# Gives every file of the batch its kind by content, and drops the files of neither kind that are
# nobody's business: found in a folder under a name that promises no image. A file that cannot be
# read stays, by the kind its name suggests, so that its row fails with the reason.
classify_batch <- function(batch) {
  sniffed <- sniff_kinds(batch$input)
  kind <- sniffed$kind
  why <- sniffed$why
  listed <- !is.na(kind) | batch$named | grepl(image_name_pattern, batch$input, ignore.case = TRUE)
  unreadable <- is.na(kind) & is.na(why)
  kind[unreadable] <- ifelse(grepl("\\.(jpe?g|jpe|jfif)$", batch$input[unreadable], ignore.case = TRUE), "jpg", "png")
  list(input = batch$input[listed], output = batch$output[listed], kind = kind[listed], why = why[listed],
       searched = batch$searched)
}
