# The files a batch works on: directories expanded into the files below them, every input paired
# with its output, and the mistakes of a call (a missing folder, outputs that clash) refused before
# any file runs.

# Expands directories into the files below them (those whose names match `pattern`, all when it is
# NULL, as `include` and `exclude` select them) and pairs every input file with its output path.
plan_batch <- function(input, output, pattern, include = NULL, exclude = NULL) {
  check_paths(input, "input")
  check_paths(output, "output")
  if (length(output) != 1L && length(output) != length(input)) {
    abort(sprintf("`output` must have length 1 or the length of `input` (%d), not %d.",
                  length(input), length(output)))
  }
  # One output for several inputs can only be a directory that collects them all.
  collect <- length(output) == 1L && length(input) > 1L
  input <- enc2utf8(path.expand(input))
  output <- enc2utf8(rep_len(path.expand(output), length(input)))

  check_patterns(include, "include")
  check_patterns(exclude, "exclude")
  # A missing folder is a mistake in the call, not a file that failed: nothing could be searched.
  folder <- !file.exists(input) & (grepl("[/\\\\]$", input) | !grepl(".", basename(input), fixed = TRUE))
  if (any(folder)) {
    abort(sprintf("Input folder does not exist: %s", paste(dQuote(input[folder], FALSE), collapse = ", ")))
  }
  from <- character()
  to <- character()
  named <- logical()
  for (k in seq_along(input)) {
    if (dir.exists(input[k])) {
      if (file.exists(output[k]) && !dir.exists(output[k])) {
        abort(sprintf("`output` %s is a file, but its input %s is a directory.",
                      dQuote(output[k], FALSE), dQuote(input[k], FALSE)))
      }
      found <- select_files(input[k], include, exclude, pattern)
      from <- c(from, file.path(drop_trailing_separator(input[k]), found))
      to <- c(to, file.path(drop_trailing_separator(output[k]), found))
      named <- c(named, rep(FALSE, length(found)))
    } else {
      into_dir <- input[k] != output[k] &&
        (collect || dir.exists(output[k]) || grepl("[/\\\\]$", output[k]))
      from <- c(from, input[k])
      named <- c(named, TRUE)
      to <- c(to, if (into_dir) file.path(drop_trailing_separator(output[k]), basename(input[k])) else output[k])
    }
  }

  keep <- !duplicated(paste(from, to, sep = "\r"))
  from <- from[keep]
  to <- to[keep]
  named <- named[keep]
  clash <- duplicated(to)
  if (any(clash)) {
    abort(paste0("Several inputs would be written to the same output: ",
                 paste(dQuote(unique(to[clash]), FALSE), collapse = ", ")))
  }
  # A missing input file stays in the batch: its row fails with the reason, like any unreadable file.
  list(input = from, output = to, named = named, searched = input[dir.exists(input)])
}

drop_trailing_separator <- function(path) {
  trimmed <- sub("[/\\\\]+$", "", path)
  ifelse(nzchar(trimmed), trimmed, path)
}
