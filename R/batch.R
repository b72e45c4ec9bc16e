# The batch behind minkpng() and minkjpg(): one native call for all files, a report line per file as
# each finishes (in the order they finish), progress while they run (progress.R), a summary line,
# one warning naming the failed files, an account of a batch cut short, and classed conditions.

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
  out_prefix <- common_dir_prefix_len(if (is.null(batch$shown)) batch$output else batch$shown)
  progress <- new_progress(n, verbose, environment())
  # A dry run shows the paths a real run would write, not those of its temporary copies.
  shown <- function(columns) {
    if (!is.null(batch$shown)) columns$output <- batch$shown[match(columns$output, batch$output)]
    columns
  }
  # Each file's row as it finishes, kept for the account of a batch that ends early.
  got <- vector("list", n)
  report <- function(row, index) {
    row <- shown(row)
    got[[index]] <<- row
    if (verbose) {
      progress$say(report_line(row, in_prefix, out_prefix))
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
    progress$done()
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
                         in_prefix, out_prefix)
      refused <- attr(part, "refused")
      if (!is.null(refused)) abort(refused, "argument")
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
  if (verbose) message(summary_line(results, length(failed)))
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
run_native <- function(kind, batch, options, verbose, stop_early, report, in_prefix, out_prefix) {
  n <- length(batch$input)
  distributed <- n > 1L && !stop_early && future_plan_set()
  options$threads <- resolve_threads(options$threads, distributed)
  if (distributed) {
    return(run_on_workers(kind, batch, options, stop_early, verbose, in_prefix, out_prefix))
  }
  minkpix_batch_impl(
    batch$input, batch$output, kind, as.integer(options$level), options$alpha, options$preserve,
    as.double(options$lossy), as.double(options$quality), options$strip, options$lossless,
    options$threads, stop_early, report,
    options$cache$dir, options$cache$size, options$cache$version,
    as.double(options$target$max_size), as.double(options$target$min_ssim), as.double(options$target$min_quality),
    options$verify
  )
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

# Signals a classed error: minkpix_error_<category>, minkpix_error, error, condition. Extra fields
# (the file, the results so far) travel in the condition.
abort <- function(message, category = "argument", ...) {
  cond <- structure(
    class = c(paste0("minkpix_error_", category), "minkpix_error", "error", "condition"),
    list(message = message, call = NULL, ...)
  )
  stop(cond)
}

warn_failed <- function(failed, total) {
  shown <- utils::head(failed$message, 5L)
  more <- nrow(failed) - length(shown)
  text <- sprintf("%d of %d files failed:\n%s%s", nrow(failed), total,
                  paste0("* ", shown, collapse = "\n"),
                  if (more > 0L) sprintf("\n... and %d more (see the `message` column)", more) else "")
  warning(structure(class = c("minkpix_warning_failed", "warning", "condition"),
                    list(message = text, call = NULL, results = failed)))
}

# "a.png | 2.0 KB -> 1.5 KB (-25.0%)" ("a.png -> b.png | ..." when the output has another name), as
# the native routines print it but for the name, which they repeat for an output in another folder;
# failed and skipped files say so, and a note follows in brackets.
# Why a second copy of the size report beside the native one (src/drivers/batch.cpp): these lines are
# R messages, built here so that a batch split across a future plan's workers names its files by the
# prefixes of the whole batch, not of each worker's chunk, and so that the summary line and the
# progress bar share them. The native copy prints the two stop-at-first-failure routines' lines,
# whose texts (the note after " | ", successes only) are fixed.
report_line <- function(row, in_prefix, out_prefix) {
  from <- display_name(row$input, in_prefix)
  to <- display_name(row$output, out_prefix)
  # Into another folder under the same relative name, the name is said once.
  name <- if (identical(row$input, row$output) || identical(from, to)) to else paste(from, "->", to)
  detail <- switch(row$status,
    failed = paste("failed:", row$message),
    skipped = if (is.na(row$size_after)) "skipped" else size_change(row$size_before, row$size_after),
    size_change(row$size_before, row$size_after)
  )
  line <- paste(name, "|", detail)
  if (!is.na(row$note)) line <- paste0(line, " [", row$note, "]")
  line
}

size_change <- function(before, after) {
  change <- if (before > 0) sprintf(" (%s%.1f%%)", if (after < before) "-" else "+",
                                    abs((before - after) / before * 100)) else ""
  paste0(format_size(before), " -> ", format_size(after), change)
}

summary_line <- function(results, failures) {
  done <- !is.na(results$size_after)
  before <- sum(results$size_before[done])
  after <- sum(results$size_after[done])
  files <- nrow(results)
  text <- sprintf("%d %s, %s", files, if (files == 1L) "file" else "files", size_change(before, after))
  if (failures > 0L) text <- paste0(text, sprintf(", %d failed", failures))
  text
}

# One decimal, binary multiples ("1.5 KB"), as the native report writes sizes.
format_size <- function(bytes) {
  if (is.na(bytes) || bytes <= 0) return("0 B")
  units <- c("B", "KB", "MB", "GB", "TB", "PB")
  u <- min(floor(log(bytes) / log(1024)), length(units) - 1)
  sprintf("%.1f %s", bytes / 1024^u, units[u + 1])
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
