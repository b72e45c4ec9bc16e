# The batch behind minkpng() and minkjpg(): one native call for all files, a report line per file as
# each finishes (in the order they finish), progress while they run, a summary line, one warning
# naming the failed files (the texts in progress.R), an account of a batch cut short, and classed
# conditions.

# Runs the planned batch; returns the results data frame (one row per file, in batch order). `kind`
# is "png" or "jpg" for the whole batch, or "mixed": then `batch$kind` gives each file's kind, NA for
# a file left alone with the reason in `batch$why`.
run_batch <- function(kind, batch, options, verbose, on_error, what) {
  n <- length(batch$input)
  if (n == 0L) {
    if (verbose) {
      message(sprintf("No %s files found in %s.", what,
                      paste(dQuote(batch$searched, FALSE), collapse = ", ")))
    }
    return(results_frame(empty_columns()))
  }
  stop_early <- identical(on_error, "stop")
  in_prefix <- common_dir_prefix_len(batch$input)
  batch <- leave_alone(batch, kind, in_prefix)
  kinds <- batch$kind
  shown_output <- if (is.null(batch$shown)) batch$output else batch$shown
  out_prefix <- common_dir_prefix_len(shown_output)
  sizes <- file.size(batch$input)
  sizes[is.na(sizes)] <- 0
  layout <- if (verbose) report_layout(batch$input, shown_output, sizes, in_prefix, out_prefix) else no_layout
  progress <- new_progress(n, verbose, environment(), bytes = sum(sizes))
  # A dry run shows the paths a real run would write, not those of its temporary copies.
  shown <- function(columns) {
    if (!is.null(batch$shown)) columns$output <- batch$shown[match(columns$output, batch$output)]
    columns
  }
  # Each file's row as it finishes, kept for the account of a batch that ends early. The lines of
  # unchanged files wait until a file changed or failed: a batch that changes nothing says so in one
  # line at the end, unless every line was asked for. A skipped file's line gives its reason at once.
  got <- vector("list", n)
  held <- character()
  hold <- !every_line(verbose)
  report <- function(row, index) {
    row <- shown(row)
    got[[index]] <<- row
    if (verbose) {
      line <- report_line(row, layout)
      if (hold && row$status == "unchanged") {
        held <<- c(held, line)
      } else if (row$status == "skipped") {
        progress$say(line)
      } else {
        for (waiting in held) progress$say(waiting)
        held <<- character()
        hold <<- FALSE
        progress$say(line)
      }
      progress$line_shown()
    }
    progress$file_done(row)
  }
  # The native report of the files `index`: a row as each finishes, NULL for a heartbeat.
  native_report <- function(index) {
    function(row, k, total) if (is.null(row)) progress$beat() else report(row, index[[k]])
  }

  columns <- left_alone_columns(batch, kinds)
  for (k in which(is.na(kinds))) report(lapply(columns, `[`, k), k)
  # Every file goes to one native batch, which shares its threads and its cache among PNGs and JPEGs
  # alike. Stopping at the first failure goes by the order of the files, so such a batch runs its
  # files in runs of one kind, in order, and none after a failure; a future plan's workers take one
  # kind at a time.
  groups <- if (stop_early) split(seq_len(n), cumsum(c(TRUE, kinds[-1L] %!=% kinds[-n]))) else
    if (future_plan_set()) split(seq_len(n), factor(kinds, levels = c("png", "jpg"))) else
    list(which(!is.na(kinds)))
  # A file whose output is another file's input is refused before any file runs, across the kinds too.
  native <- which(!is.na(kinds))
  if (length(native) > 1L) check_outputs_are_not_other_inputs(batch$input[native], batch$output[native])
  problem <- NULL
  stopped <- FALSE
  # Ctrl-C: the files done so far are written; say so, and keep their rows where the user finds them.
  on_interrupt <- function(condition) {
    progress$interrupted()
    partial <- partial_results(shown(columns), got, batch)
    keep_last_result(partial$results)
    message(account_line(partial$results, partial$processed, "Interrupted", !is.null(batch$shown)))
  }
  withCallingHandlers({
    for (index in groups) {
      if (length(index) == 0L || is.na(kinds[index[[1L]]])) next
      if (stopped) {
        columns <- set_rows(columns, index, not_started_columns(batch, index))
        next
      }
      sub <- list(input = batch$input[index], output = batch$output[index])
      part <- run_native(unique_or_each(kinds[index]), sub, options, verbose, stop_early, native_report(index),
                         layout)
      if (is.null(problem)) problem <- attr(part, "cache_problem")
      columns <- set_rows(columns, index, part)
      stopped <- stop_early && any(part$status == "failed")
    }
  }, interrupt = on_interrupt)
  progress$done()
  report_cache_problem(problem)
  columns <- shown(columns)
  results <- flag_missed_targets(results_frame(columns), kinds, options$target, options$lossy)
  keep_last_result(results)

  failed <- which(columns$status == "failed")
  if (verbose) message(summary_line(results))
  if (length(failed) > 0L) {
    if (stop_early) {
      first <- failed[[1L]]
      # The error carries the results too; a quiet batch says nothing more.
      processed <- !vapply(got, is.null, logical(1))
      if (verbose) message(account_line(results, processed, "Stopped at a failure", !is.null(batch$shown)))
      abort(columns$message[[first]], columns$category[[first]], file = columns$input[[first]],
            results = results)
    }
    warn_failed(results[failed, , drop = FALSE], n)
  }
  warn_missed_targets(results, options$target, kinds, options$lossy)
  results
}

# The results of a batch cut short: the rows of the files done, and the others as not processed.
partial_results <- function(columns, got, batch) {
  processed <- !vapply(got, is.null, logical(1))
  for (k in which(processed)) columns <- set_rows(columns, k, got[[k]])
  rest <- which(!processed)
  columns$size_before[rest] <- ifelse(file.exists(batch$input[rest]), file.size(batch$input[rest]), 0)
  columns$size_after[rest] <- NA_real_
  columns$status[rest] <- "skipped"
  columns$message[rest] <- NA_character_
  columns$note[rest] <- not_processed_note
  list(results = results_frame(columns), processed = processed)
}

# One native batch of a single kind, on this machine's threads or a future plan's workers.
run_native <- function(kind, batch, options, verbose, stop_early, report, layout) {
  n <- length(batch$input)
  distributed <- n > 1L && !stop_early && future_plan_set()
  options$threads <- resolve_threads(options$threads, distributed)
  options$stop_on_error <- stop_early
  if (distributed) {
    return(run_on_workers(kind, batch, options, verbose, layout))
  }
  minkpix_batch_impl(batch$input, batch$output, kind, options, report)
}

# One kind for a batch of files of one kind, else each file's.
unique_or_each <- function(kinds) if (all(kinds == kinds[[1L]])) kinds[[1L]] else kinds

`%!=%` <- function(a, b) !(is.na(a) & is.na(b)) & (is.na(a) | is.na(b) | a != b)

# The rows of files no native batch sees: skipped, with the reason their content gave.
left_alone_columns <- function(batch, kinds) {
  n <- length(batch$input)
  alone <- is.na(kinds)
  sizes <- ifelse(alone, file.size(batch$input), NA_real_)
  list(input = batch$input, output = batch$output, size_before = ifelse(is.na(sizes), 0, sizes),
       size_after = rep(NA_real_, n), status = ifelse(alone, "skipped", NA_character_),
       message = rep(NA_character_, n), note = if (is.null(batch$why)) rep(NA_character_, n) else batch$why,
       category = rep(NA_character_, n))
}

# Files never started because an earlier one failed, as the native batch reports its own.
not_started_columns <- function(batch, index) {
  m <- length(index)
  list(input = batch$input[index], output = batch$output[index], size_before = rep(0, m),
       size_after = rep(NA_real_, m), status = rep("skipped", m), message = rep(NA_character_, m),
       note = rep(NA_character_, m), category = rep(NA_character_, m))
}

set_rows <- function(columns, index, part) {
  for (name in names(columns)) columns[[name]][index] <- part[[name]]
  columns
}

empty_columns <- function() {
  list(input = character(), output = character(), size_before = numeric(), size_after = numeric(),
       status = character(), message = character(), note = character(), category = character())
}

# The columns the user sees; the failure category travels in the condition classes instead.
results_frame <- function(columns) {
  new_results(data.frame(input = columns$input, output = columns$output, size_before = columns$size_before,
             size_after = columns$size_after, status = columns$status, message = columns$message,
             note = columns$note, target_missed = rep(NA, length(columns$input)), stringsAsFactors = FALSE))
}

warn_failed <- function(failed, total) {
  warn_files("failed",
             sprintf("%d of %d %s failed", nrow(failed), total, if (total == 1L) "file" else "files"), failed$message,
             failed, "message")
}

# Bytes shared by all paths up to and including their last common separator ('/' or '\\').
common_dir_prefix_len <- function(paths) {
  if (length(paths) == 0L) return(0L)
  paths <- enc2utf8(paths)
  first <- charToRaw(paths[[1L]])
  seps <- which(first == charToRaw("/") | first == charToRaw("\\"))
  if (length(seps) == 0L) return(0L)
  # A separator is one byte, so each candidate ends on a character boundary of every path.
  for (end in rev(seps)) {
    prefix <- rawToChar(first[seq_len(end)])
    Encoding(prefix) <- "UTF-8"
    if (all(startsWith(paths, prefix))) return(end)
  }
  0L
}

# `path` without its first `prefix` bytes, or the whole path when that would leave nothing.
display_name <- function(path, prefix) {
  raw <- charToRaw(enc2utf8(path))
  if (prefix <= 0L || prefix >= length(raw)) return(path)
  out <- rawToChar(raw[(prefix + 1L):length(raw)])
  Encoding(out) <- "UTF-8"
  out
}
