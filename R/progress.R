# What a person sees of a batch: the report line of each file as it finishes, the line that closes
# the batch, the warnings that count files, and, while it runs, a progress bar in interactive
# sessions (bytes of input done, files, bytes saved, time left) and elsewhere a status line now and
# then. The native batch beats a few times a second between files, so both show by time even while
# the first, largest files are still under way.

# ---- Report lines ----

# `verbose` as check_verbose() returns it: does it ask for every file's line?
every_line <- function(verbose) isTRUE(attr(verbose, "every_line"))

# Where a batch's names start, and the widths its live lines pad to: names of the widest name of the
# batch, sizes of the widest size a file of the batch can have (outputs never grow).
no_layout <- list(in_prefix = 0L, out_prefix = 0L, name_width = 0L, size_width = 0L)

report_layout <- function(input, shown, sizes, in_prefix, out_prefix) {
  layout <- list(in_prefix = in_prefix, out_prefix = out_prefix, name_width = 0L, size_width = 0L)
  if (length(input) == 0L) return(layout)
  names <- report_texts(list(input = input, output = shown, size_before = sizes), layout)$name
  largest <- max(0, sizes, na.rm = TRUE)
  # The widest texts below each unit ("1023 B", "1023.9 KB", ...) that a size up to `largest` can take.
  candidates <- c(largest, 1023, 1023.9 * 1024^(1:5))
  # Characters, as the native padding counts them.
  layout$name_width <- max(nchar(names, type = "chars"))
  layout$size_width <- max(nchar(format_size(candidates[candidates <= largest])))
  layout
}

# The report texts of result rows, from the one definition of the line the native routines print
# too: `line`, and the parts the results' print sets in columns (`name`, `before`, `after`, `change`).
report_texts <- function(rows, layout = no_layout) {
  n <- length(rows$input)
  column <- function(name, missing) if (is.null(rows[[name]])) rep(missing, n) else rows[[name]]
  minkpix_report_lines_impl(
    list(input = as.character(rows$input), output = as.character(column("output", "")),
         size_before = as.double(column("size_before", 0)), size_after = as.double(column("size_after", NA)),
         status = as.character(column("status", "optimized")), message = as.character(column("message", NA)),
         note = as.character(column("note", NA))),
    as.integer(layout$in_prefix), as.integer(layout$out_prefix), as.integer(layout$name_width),
    as.integer(layout$size_width)
  )
}

# "a.png | 2.0 KB -> 1.5 KB (-25.0%)", padded to the batch's layout; "a.png -> b.png | ..." when the
# output has another name; failed and skipped files say so, and a note follows in brackets.
report_line <- function(row, layout) report_texts(row, layout)$line

# Sizes as the report writes them: whole bytes below 1 KB, then one decimal in binary multiples.
format_size <- function(bytes) {
  bytes <- as.double(bytes)
  bytes[is.na(bytes) | bytes < 0] <- 0
  report_texts(list(input = rep("", length(bytes)), size_before = bytes))$before
}

# The change in per cent as the report writes it ("-25.0%", "0%"); "" where there is no size before.
format_change <- function(before, after) {
  report_texts(list(input = rep("", length(before)), size_before = before, size_after = after))$change
}

# The line that closes a batch: its files and sizes, or, when nothing changed, only that.
summary_line <- function(results) {
  files <- nrow(results)
  count <- function(n, what) sprintf("%d %s%s", n, if (n == 1L) "file" else "files", what)
  status <- results$status
  unchanged <- sum(status == "unchanged")
  skipped <- sum(status == "skipped")
  failed <- sum(status == "failed")
  if (!any(status %in% c("optimized", "failed"))) {
    if (unchanged == 0L) return(count(skipped, " skipped"))
    return(paste0(count(unchanged, " already optimised"), if (skipped > 0L) sprintf(", %d skipped", skipped)))
  }
  done <- !is.na(results$size_after)
  if (!any(done)) {
    return(if (failed == files) count(failed, " failed") else
      sprintf("%s: %d failed, %d skipped", count(files, ""), failed, skipped))
  }
  before <- sum(results$size_before[done])
  after <- sum(results$size_after[done])
  change <- format_change(before, after)
  text <- sprintf("%s, %s -> %s%s", count(files, ""), format_size(before), format_size(after),
                  if (nzchar(change)) sprintf(" (%s)", change) else "")
  if (failed > 0L) text <- paste0(text, sprintf(", %d failed", failed))
  text
}

# ---- Warnings about files ----

# The shape of every warning that counts files of a batch: the count, a few files with what happened
# to them, and where to find the rest, kept within R's `warning.length` so that R never cuts it.
# The rows travel in the condition's `results` field.
warn_files <- function(class, headline, items, rows, column) {
  tail <- sprintf("See the `%s` column of the result, or minkpix_last_result().", column)
  limit <- getOption("warning.length", 1000L) - 10L
  compose <- function(k, width) {
    shown <- items[seq_len(k)]
    long <- nchar(shown) > width
    shown[long] <- paste0(substr(shown[long], 1L, width - 3L), "...")
    more <- length(items) - k
    paste0(headline, ":\n", paste0("* ", shown, "\n", collapse = ""),
           if (more > 0L) sprintf("... and %d more. ", more) else "", tail)
  }
  k <- min(length(items), 3L)
  width <- 200L
  text <- compose(k, width)
  while (nchar(text) > limit && width > 20L) {
    width <- width %/% 2L
    text <- compose(k, width)
  }
  warn(text, class, results = rows)
}

# ---- Progress ----

# Seconds between status lines where no bar can be drawn (Rscript, knitr, a cluster job's log).
status_interval <- 10

# The progress of one batch of `total` files holding `bytes` bytes. Progress and the time left count
# bytes of input done, so the estimate falls as the large files, which start first, finish.
# `file_done(row)` counts a finished file; `beat()` is the native heartbeat; `line_shown()` notes that
# a report line went out. The bar, when there is one, belongs to `envir` (the batch's frame) and goes
# when it ends; `interrupted()` takes it off a terminal's screen before the account of a batch cut short.
new_progress <- function(total, verbose, envir, interval = status_interval, bytes = total,
                         show_bar = verbose && interactive()) {
  state <- new.env(parent = emptyenv())
  state$done <- 0L
  state$bytes_done <- 0
  state$saved <- 0
  state$started <- Sys.time()
  state$last_status <- state$started
  bytes <- max(as.double(bytes), 1)
  bar <- NULL
  if (show_bar) {
    # Shown after a second unless the user chose otherwise: cli's default, two seconds, plus the time
    # to the next beat would miss the moment a person starts to wonder.
    show_after <- getOption("cli.progress_show_after", 1)
    old <- options(cli.progress_show_after = show_after)
    on.exit(options(old), add = TRUE)
    bar <- cli::cli_progress_bar(
      total = bytes, clear = TRUE, .envir = envir, extra = list(files = 0L, saved = "0 B"),
      format = paste0("{cli::pb_bar} {cli::pb_extra$files}/", total,
                      " files | {cli::pb_extra$saved} saved | {cli::pb_eta}")
    )
  }
  update <- function() {
    if (!is.null(bar)) {
      cli::cli_progress_update(id = bar, set = min(state$bytes_done, bytes),
                               extra = list(files = state$done, saved = format_size(state$saved)),
                               .envir = envir)
    } else if (verbose && difftime(Sys.time(), state$last_status, units = "secs") >= interval) {
      state$last_status <- Sys.time()
      message(status_line(state$done, total, state$saved, state$started))
    }
  }
  # A line for the user: a message (so suppressMessages() and handlers see it), which, when nobody
  # muffles it and a bar is drawn, takes the bar's line and the bar is drawn again below it. The line
  # is written as it stands: cli's own output would fold its spaces and undo the columns.
  say <- function(text) {
    if (is.null(bar)) return(message(text))
    withRestarts({
      signalCondition(simpleMessage(paste0(text, "\n")))
      cat(erase_line(), text, "\n", sep = "", file = cli::cli_output_connection())
      cli::cli_progress_update(id = bar, force = TRUE, .envir = envir)
    }, muffleMessage = function() NULL)
    invisible()
  }
  done <- function() if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = envir)
  list(
    say = say,
    file_done = function(row) {
      if (!is.na(row$size_after)) state$saved <- state$saved + row$size_before - row$size_after
      state$bytes_done <- state$bytes_done + max(0, as.double(row$size_before), na.rm = TRUE)
      state$done <- state$done + 1L
      update()
    },
    beat = update,
    line_shown = function() state$last_status <- Sys.time(),
    done = done,
    interrupted = function() {
      done()
      # R took the interrupt while the native batch waited, and ended the bar's line ("^C" and a line
      # break): in a terminal, go back up to it and blank it. A console without cursor control keeps
      # the bar's last state above the account.
      con <- cli::cli_output_connection()
      if (!is.null(bar) && cli::is_ansi_tty(con)) cat("\r\033[2K\033[1A\r\033[2K", file = con)
    }
  )
}

# What takes the cursor to the start of the bar's line and blanks it: in a terminal the erase-line
# control (which also takes the "^C" the terminal echoed there), in a console that only knows the
# carriage return (RStudio's) spaces over the line's width.
erase_line <- function() {
  if (cli::is_ansi_tty(cli::cli_output_connection())) "\r\033[2K" else
    paste0("\r", strrep(" ", max(cli::console_width() - 1L, 0L)), "\r")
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
