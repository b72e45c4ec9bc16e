# What a person sees while a batch runs: a progress bar in interactive sessions (files done, bytes
# saved, time left), and elsewhere a status line now and then. The native batch beats a few times a
# second between files, so both show by time even while the first, largest files are still under way.

# Seconds between status lines where no bar can be drawn (Rscript, knitr, a cluster job's log).
status_interval <- 10

# The progress of one batch of `total` files. `file_done(row)` counts a finished file; `beat()` is
# the native heartbeat; `line_shown()` notes that a report line went out. The bar, when there is one,
# belongs to `envir` (the batch's frame) and goes when it ends.
new_progress <- function(total, verbose, envir, interval = status_interval) {
  state <- new.env(parent = emptyenv())
  state$done <- 0L
  state$saved <- 0
  state$started <- Sys.time()
  state$last_status <- state$started
  bar <- NULL
  if (verbose && interactive()) {
    # Shown after a second unless the user chose otherwise: cli's default, two seconds, plus the time
    # to the next beat would miss the moment a person starts to wonder.
    show_after <- getOption("cli.progress_show_after", 1)
    old <- options(cli.progress_show_after = show_after)
    on.exit(options(old), add = TRUE)
    bar <- cli::cli_progress_bar(
      total = total, clear = TRUE, .envir = envir, extra = list(saved = "0 B"),
      format = "{cli::pb_bar} {cli::pb_current}/{cli::pb_total} files | {cli::pb_extra$saved} saved | {cli::pb_eta}"
    )
  }
  update <- function() {
    if (!is.null(bar)) {
      cli::cli_progress_update(id = bar, set = state$done, extra = list(saved = format_size(state$saved)),
                               .envir = envir)
    } else if (verbose && difftime(Sys.time(), state$last_status, units = "secs") >= interval) {
      state$last_status <- Sys.time()
      message(status_line(state$done, total, state$saved, state$started))
    }
  }
  # A line for the user: a message (so suppressMessages() and handlers see it), which, when nobody
  # muffles it and a bar is drawn, goes above the bar instead of through it.
  say <- function(text) {
    if (is.null(bar)) return(message(text))
    withRestarts({
      signalCondition(simpleMessage(paste0(text, "\n")))
      line <- text
      cli::cli_progress_output("{line}", id = bar, .envir = environment())
    }, muffleMessage = function() NULL)
    invisible()
  }
  list(
    say = say,
    file_done = function(row) {
      if (!is.na(row$size_after)) state$saved <- state$saved + row$size_before - row$size_after
      state$done <- state$done + 1L
      update()
    },
    beat = update,
    line_shown = function() state$last_status <- Sys.time(),
    done = function() if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = envir)
  )
}

# "12 of 30 files done, 1.2 MB saved, 40 s so far"
status_line <- function(done, total, saved, started) {
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  sprintf("%d of %d files done, %s saved, %.0f s so far", done, total, format_size(max(saved, 0)), elapsed)
}

# ---- A batch that ends early ----

# The note of a file a batch never got to.
not_processed_note <- "not processed: the batch was interrupted"

the_last <- new.env(parent = emptyenv())

#' The results of the last batch, also one that was interrupted
#'
#' Every batch of [minkpng()], [minkjpg()] and [minkpix()] keeps its results
#' data frame here when it ends, however it ends. After Ctrl-C, or after the
#' error of `on_error = "stop"`, the function returns nothing, but the files
#' it got to are already written: their rows say what became of them, and
#' the files it never got to are `"skipped"` with the note
#' `"not processed: the batch was interrupted"` (or, after a failure, that
#' the batch stopped). Such a batch prints one line that counts the files
#' replaced and untouched and the bytes saved so far; after Ctrl-C even with
#' `verbose = FALSE`.
#'
#' @return A data frame of class [minkpix_results], or `NULL` before the first
#'   batch of the session.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpix-last-example")
#' minkpng(samples, out, level = 1, verbose = FALSE, cache = FALSE)
#' minkpix_last_result()
#' unlink(out, recursive = TRUE)
#' @export
minkpix_last_result <- function() the_last$results

keep_last_result <- function(results) {
  the_last$results <- results
  invisible(results)
}

# "Interrupted: 21 files replaced, 9 untouched, 877.6 KB saved. minkpix_last_result() has the rows."
# `processed` marks the rows of files the batch got to.
account_line <- function(results, processed, why, dry) {
  written <- processed & results$status == "optimized"
  in_place <- all(results$input == results$output)
  verb <- if (dry) {
    if (in_place) "would be replaced" else "would be written"
  } else {
    if (in_place) "replaced" else "written"
  }
  done <- processed & !is.na(results$size_after)
  saved <- sum(results$size_before[done] - results$size_after[done])
  sprintf("%s: %d %s %s, %d untouched, %s %ssaved. minkpix_last_result() returns the results so far.",
          why, sum(written), if (sum(written) == 1L) "file" else "files", verb, nrow(results) - sum(written),
          format_size(max(saved, 0)), if (dry) "would be " else "")
}
