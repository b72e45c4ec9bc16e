#' Make PNG files smaller without changing a pixel
#'
#' `minkpng()` runs PNG files through the package's lossless engine: it tries
#' smaller bit depths, colour types and palettes, scan-line filter strategies and
#' compression settings, and writes the smallest valid PNG it finds. The pixels
#' are never changed (unless `lossy` asks for it); when nothing smaller is found
#' the file is written unchanged. What decides how the picture is shown (colour
#' profile and colour space, physical size) is kept by default; see `strip`.
#' An animated PNG is left as it is (copied when the output is another path):
#' its report line says so and its status is `"skipped"`.
#'
#' @param input Character vector of PNG files and directories. A directory is
#'   searched recursively (see `include` and `exclude`) for files whose names end in `.png`, in any letter
#'   case; files named directly are taken whatever their extension. A missing
#'   input that names a folder (no extension, or a trailing `/`) is an error
#'   of class `minkpix_error_argument`; a missing file gets a `"failed"` row.
#' @param output Where the results go. The default, `input`, replaces every file
#'   in place. Otherwise either one path per element of `input` or a single
#'   path for all of them. A directory input writes into the matching output
#'   directory, keeping the tree below it; a file input writes to its output
#'   path, or into it when that is an existing directory, ends in `/`, or is the
#'   one output of several inputs. Missing directories are created.
#' @param level Optimisation effort, a whole number from 0 (fastest) to 7. Level
#'   2, the default, is quick; level 3 writes level 2's best candidate with an
#'   optimal-parsing compressor, some 2 to 3 percent smaller on small images for
#'   about three times level 2's time; level 6 tries the most filters and
#'   reductions; level 7 runs level 6's search and then compresses its best
#'   candidate once more with zopfli, which takes about half as long again as
#'   level 6 and saves one to two percent more on small images.
#' @param alpha `TRUE` lets the engine change the colour of fully transparent
#'   pixels, which cannot be seen but can compress better.
#' @param preserve `TRUE` gives each output the permissions and timestamps of
#'   its input.
#' @param strip Which metadata the outputs lose. `"safe"` (the default) keeps
#'   what changes how the picture is shown: for PNG the iCCP, sRGB, gAMA, cHRM,
#'   cICP, mDCv, cLLi and pHYs chunks; for JPEG every ICC profile segment, the
#'   JFIF density and the Exif orientation (written as a new Exif segment that
#'   holds only the orientation, so that place, camera and time do not leak).
#'   `"all"` drops every ancillary chunk and marker. `"none"` keeps every chunk
#'   and marker that stays valid for the new file; chunks written in terms of
#'   the pixel format (bKGD, sBIT, hIST) are converted to the format the engine
#'   chose, or dropped when that cannot be done exactly. An image whose ICC
#'   profile is kept stays in its colour family (grey or colour).
#' @param verbose `TRUE` (the default) reports one line per file with its
#'   size before and after, as each file finishes (so in the order the files
#'   finish, the largest starting first; the returned data frame keeps the
#'   order of the batch), and a closing line, as messages (so
#'   [suppressMessages()] silences them). The lines stand in columns, as the
#'   results print. A batch in which no file changes says only that, in one
#'   line ("12 files already optimised"); the lines of unchanged files come
#'   as soon as another file changed or failed. `"all"` reports every file's
#'   line whatever happened. In interactive sessions a progress bar (bytes of
#'   input done, files done of all, bytes saved so far, time left) shows from
#'   the first second of a batch that takes longer; the time left falls as
#'   the large files, which start first, finish. Elsewhere (Rscript, knitr, a
#'   cluster job) a status line with the files done and bytes saved comes
#'   when no line has come for ten seconds. A batch cut short by Ctrl-C or by
#'   `on_error = "stop"` ends with one line that counts the files replaced and
#'   untouched and the bytes saved (see [minkpix_last_result()]); in a
#'   terminal the bar is taken off the screen first, while a console without
#'   cursor control (RStudio's) keeps the bar's last state above that line.
#'   `FALSE` reports nothing but that line after Ctrl-C.
#' @param lossy `0` (the default) keeps every pixel. A positive number up to 100
#'   allows a lossy step first: each image is reduced to the fewest colours (at
#'   most 256) whose error stays within this bound, then optimised losslessly.
#'   The error is the CIE76 Delta E (the distance in CIELAB between
#'   a pixel's colour and its palette colour, about 2.3 being the smallest
#'   difference people notice side by side) that 95 per cent of the sampled
#'   pixels stay within. Around 1 to 3 is hard to see. An image that even 256
#'   colours take beyond the bound (a photograph, say) keeps its lossless
#'   result: its note says what 256 colours reached, its `target_missed`
#'   is `TRUE`, and one warning counts such files. No file grows for the
#'   lossy step either: an image whose quantised file is no smaller than the
#'   input (one with few colours already, say) keeps its lossless result, or
#'   its own bytes, with the note `"lossless: no smaller with 12 colours"`.
#' @param threads How many threads work on the batch: files run side by side,
#'   and (for PNG) a file's compression trials too once there are fewer files left than
#'   threads. The output bytes are the same whatever the number. `NULL` (the
#'   default) takes the option `minkpix.threads` when it is set, else every core
#'   R may use ([parallelly::availableCores()]). When a [future][future::plan]
#'   plan other than sequential is set, the batch is split into chunks of files,
#'   one per worker of the plan (see `vignette("minkpix-threads")`), each worker
#'   using one thread unless `threads` says otherwise; progress then reaches
#'   progressr's handlers and the results are the same as on one machine.
#' @param on_error `"continue"` (the default) goes on with the other files when
#'   one fails and ends with one warning that names the failed files; `"stop"`
#'   starts no file after the first failure and signals its error (the files
#'   then run one at a time, on this machine, each with every thread).
#' @param cache `TRUE` (the default, or the option `minkpix.cache`) remembers
#'   the work done, so that a later run skips it: a file whose content was
#'   already written or found at its best under the same options is reported
#'   `"unchanged"` with the note `"already optimised"` and not searched again,
#'   and an original seen before gets the bytes its first run wrote (status
#'   `"optimized"`, no search). A changed byte, or other options, mean a full
#'   run. The record lives in [tools::R_user_dir()]`("minkpix", "cache")`, or
#'   in the folder the option `minkpix.cache_dir` names; the outputs it keeps
#'   take at most the option `minkpix.cache_size` bytes (256 MB by default),
#'   the least recently used going first. Several R sessions and workers may
#'   share it. A cache that cannot be used is turned off with one message and
#'   the batch goes on. `FALSE` neither reads nor writes it. See
#'   [minkpix_cache_clear()].
#' @param include,exclude Glob patterns that choose the files taken from a
#'   directory of `input`, written relative to that directory with `/` between
#'   names: a file is taken when it matches an `include` pattern (`NULL`, the
#'   default, takes every file) and no `exclude` pattern, for example
#'   `exclude = c("node_modules/**", "*.min.png")`. `*` stands for any
#'   characters within a name, `?` for one, `[abc]` (or `[!abc]`) for one of a
#'   set, and `**` as a whole name for any number of folders. A pattern without
#'   `/` matches a name at any depth; one with `/` starts at the directory. A
#'   pattern that matches a folder covers everything below it, and an excluded
#'   folder is not even entered. Hidden files and folders (a name starting
#'   with `.`) are skipped unless included: a wildcard never matches the
#'   leading `.` of a name, so only a pattern that writes the dot takes them
#'   (`include = c("**", ".well-known/**")`). Files named directly in `input`
#'   are always taken.
#' @param dry_run `TRUE` changes nothing: no byte, time or permission of any
#'   file. The batch runs as it would, into a temporary folder that is
#'   deleted at the end, and the results and the report give the outputs and
#'   sizes a real run would give. With the cache on, a real run right after
#'   writes the recorded outputs without searching again.
#' @param verify `TRUE` (the default) checks every output before it replaces
#'   anything: a lossless PNG is decoded again by a second decoder (libspng)
#'   and must give the input's pixels (with `lossy`, the pixels of the
#'   quantised image the engine was given), and a lossless JPEG rewrite must
#'   hold the input's DCT coefficients, block by block. A file whose output
#'   fails the check fails with an error of class `minkpix_error_verify` and
#'   is left as it was. JPEG files re-encoded at a quality are lossy by design
#'   and are not checked. The check costs about 1 to 2 per cent of the
#'   processor time of a PNG batch at level 2 (decoding the output once more
#'   beside its input) and about 10 per cent of a lossless JPEG batch, where
#'   every output is read again; `FALSE` skips it.
#' @return Invisibly, a data frame of class [minkpix_results] (printed one line
#'   per file with the totals) with one row per file in the order of the
#'   batch: `input`, `output`, `size_before` and `size_after` (bytes; `NA` after
#'   a failure), `status` (`"optimized"`, `"unchanged"`, `"skipped"` or
#'   `"failed"`), `message` (the reason of a failure, else `NA`), `note`
#'   (what the report line adds, such as why a file was skipped, else `NA`)
#'   and `target_missed` (for JPEG files under `max_size` or `min_ssim`, and
#'   PNG files under `lossy`, whether the target was missed, else `NA`; the
#'   print marks such rows).
#'   Names of one file replaced in place (hard links, a symbolic link and its
#'   target) are optimised, written and counted once, under the file's own
#'   path: a link's target before the link, and of hard links the first in
#'   input order. The other names are `"skipped"` with the note
#'   `"same file as <name>"`, in a dry run as in the real run. A file named
#'   like the kind but holding another image format (a GIF named `.png`) is
#'   `"skipped"` with its content in the note, as [minkpix()] says it. The
#'   results of the last batch, also one that was interrupted, stay
#'   available through [minkpix_last_result()].
#' @section Errors:
#' Errors are conditions of class `minkpix_error` with a subclass per kind:
#' `minkpix_error_argument` (a bad argument), `minkpix_error_decode` (an input
#' that cannot be read or decoded), `minkpix_error_write` (an output that cannot
#' be written), `minkpix_error_limit` (an image beyond the size limit) and
#' `minkpix_error_verify` (an output that failed its check, see `verify`). The
#' message names the file and the reason. With `on_error = "continue"` failures
#' are not errors: their rows say `"failed"`, and the warning (class
#' `minkpix_warning_failed`) carries them in its `results` field.
#' @seealso [minkjpg()] for JPEG files; [minkpng_impl()] for the routine it calls.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpng-example")
#' results <- minkpng(samples, out, level = 1, cache = FALSE)
#' results[c("output", "size_before", "size_after", "status")]
#' unlink(out, recursive = TRUE)
#' @export
minkpng <- function(input, output = input, level = 2L, alpha = FALSE, preserve = TRUE,
                    verbose = TRUE, lossy = 0, on_error = c("continue", "stop"), threads = NULL,
                    strip = "safe", cache = getOption("minkpix.cache", TRUE),
                    include = NULL, exclude = NULL, dry_run = FALSE, verify = TRUE) {
  options <- batch_options(strip = strip, level = level, alpha = alpha, preserve = preserve, lossy = lossy,
                           threads = threads, cache = cache, verify = verify)
  verbose <- check_verbose(verbose)
  on_error <- check_choice(on_error, "on_error", c("continue", "stop"))
  batch <- plan_batch(input, output, "\\.png$", include, exclude)
  invisible(run_dry_or_real("png", batch, options, verbose, on_error, "PNG", dry_run))
}
