# The results data frame of a batch, with a print that reads at a glance and a summary by status.
# It stays a data frame: subsetting, dplyr and friends see one.

new_results <- function(frame) {
  class(frame) <- c("minkpix_results", "data.frame")
  frame
}

results_columns <- c("input", "output", "size_before", "size_after", "status")

#' Print and summarise the results of a batch
#'
#' [minkpng()] and [minkjpg()] return a data frame of class `minkpix_results`.
#' Its print shows one line per file, with the path relative to the folder all
#' outputs share, the sizes before and after in B, KB or MB, the change in per
#' cent, the status and the note or reason of a failure (marked
#' `"target missed: "` for a JPEG file that missed its `max_size` or `min_ssim`,
#' see the column `target_missed`); then the totals. The
#' first `n` files are shown, and a count of the others. `summary()` gives a
#' data frame of totals by status: files, bytes before and after, and the
#' change in per cent.
#'
#' @param x,object A `minkpix_results` data frame.
#' @param n How many files to show.
#' @param ... Ignored.
#' @return `print()` returns `x` invisibly; `summary()` a data frame with
#'   one row per status that occurs, and a last row `"total"`.
#' @examples
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpix-print-example")
#' results <- minkpng(samples, out, level = 1, verbose = FALSE, cache = FALSE)
#' results
#' summary(results)
#' unlink(out, recursive = TRUE)
#' @name minkpix_results
NULL

#' @rdname minkpix_results
#' @export
print.minkpix_results <- function(x, n = 20L, ...) {
  # Columns dropped along the way (a select() in a pipeline) leave a plain data frame to print.
  if (!all(results_columns %in% names(x))) {
    print(as.data.frame(unclass(x), stringsAsFactors = FALSE), ...)
    return(invisible(x))
  }
  total <- nrow(x)
  if (total == 0L) {
    cat("<minkpix results: no files>\n")
    return(invisible(x))
  }
  shown <- seq_len(min(total, n))
  paths <- x$output
  prefix <- common_dir_prefix_len(paths)
  folder <- if (prefix > 0L) substr_bytes(paths[[1L]], prefix) else ""
  cat(sprintf("<minkpix results: %d %s%s>\n", total, if (total == 1L) "file" else "files",
              if (nzchar(folder)) paste0(" in ", folder) else ""))

  rows <- x[shown, , drop = FALSE]
  name <- vapply(rows$output, display_name, character(1), prefix = prefix, USE.NAMES = FALSE)
  done <- !is.na(rows$size_after)
  # Sizes and changes as the report lines write them.
  texts <- report_texts(list(input = rows$input, size_before = rows$size_before, size_after = rows$size_after))
  before <- texts$before
  after <- texts$after
  arrow <- ifelse(done, "->", "")
  change <- texts$change
  detail <- if ("message" %in% names(rows)) ifelse(rows$status == "failed", rows$message, NA) else NA
  if ("note" %in% names(rows)) detail <- ifelse(is.na(detail), rows$note, detail)
  detail[is.na(detail)] <- ""
  if ("target_missed" %in% names(rows)) {
    missed <- rows$target_missed %in% TRUE
    detail[missed] <- paste0("target missed: ", detail[missed])
  }
  lines <- paste(
    format(name), formatC(before, width = max(nchar(before))), format(arrow),
    formatC(after, width = max(nchar(after))), formatC(change, width = max(nchar(change))),
    format(rows$status), detail
  )
  cat(paste0(sub("\\s+$", "", lines), "\n"), sep = "")
  if (total > length(shown)) cat(sprintf("... and %d more %s\n", total - length(shown),
                                         if (total - length(shown) == 1L) "file" else "files"))
  cat(totals_line(x), "\n", sep = "")
  invisible(x)
}

#' @rdname minkpix_results
#' @export
summary.minkpix_results <- function(object, ...) {
  statuses <- c("optimized", "unchanged", "skipped", "failed")
  present <- statuses[statuses %in% object$status]
  tally <- function(rows) {
    done <- !is.na(rows$size_after)
    # Failed files have no size after: their row shows what went in.
    if (!any(done)) return(c(files = nrow(rows), size_before = sum(rows$size_before), size_after = NA, change = NA))
    before <- sum(rows$size_before[done])
    after <- sum(rows$size_after[done])
    c(files = nrow(rows), size_before = before, size_after = after,
      change = if (before > 0) round((after - before) / before * 100, 1) else NA_real_)
  }
  parts <- lapply(present, function(s) tally(object[object$status == s, , drop = FALSE]))
  parts[[length(parts) + 1L]] <- tally(object)
  table <- as.data.frame(do.call(rbind, parts))
  table$files <- as.integer(table$files)
  cbind(status = c(present, "total"), table, stringsAsFactors = FALSE)
}

totals_line <- function(x) {
  done <- !is.na(x$size_after)
  before <- sum(x$size_before[done])
  after <- sum(x$size_after[done])
  counts <- table(factor(x$status, levels = c("optimized", "unchanged", "skipped", "failed")))
  counts <- counts[counts > 0]
  missed <- if ("target_missed" %in% names(x)) sum(x$target_missed %in% TRUE) else 0L
  if (!any(done)) return(sprintf("Total: %s", paste(counts, names(counts), collapse = ", ")))
  sprintf("Total: %s -> %s (%s saved%s); %s%s", format_size(before), format_size(after),
          format_size(max(before - after, 0)),
          if (before > 0) sprintf(", %s", format_change(before, after)) else "",
          paste(counts, names(counts), collapse = ", "),
          if (missed > 0) sprintf("; %d missed %s target", missed, if (missed == 1L) "its" else "their") else "")
}

# The first `bytes` bytes of `path`, as a UTF-8 string.
substr_bytes <- function(path, bytes) {
  out <- rawToChar(charToRaw(enc2utf8(path))[seq_len(bytes)])
  Encoding(out) <- "UTF-8"
  out
}
