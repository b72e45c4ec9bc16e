# The argument checks of the user functions: one helper per kind of argument, each with the one text
# that names the argument, so every function refuses a bad value in the same words.

check_paths <- function(x, name) {
  if (!is.character(x) || length(x) == 0L || anyNA(x) || !all(nzchar(x))) {
    abort(sprintf("`%s` must be a character vector of file or directory paths (no NA, no empty strings).",
                  name))
  }
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE.", name))
  }
}

check_number <- function(x, name, lower, upper) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < lower || x > upper) {
    range <- if (is.finite(upper)) sprintf("from %s to %s", lower, upper) else sprintf("of at least %s", lower)
    abort(sprintf("`%s` must be a single number %s.", name, range))
  }
}

# NULL (decided when the batch runs), or a number of threads.
check_threads <- function(threads) {
  if (!is.null(threads)) check_whole_number(threads, "threads", 1, 1024)
}

check_whole_number <- function(x, name, lower, upper) {
  check_number(x, name, lower, upper)
  if (x != round(x)) {
    abort(sprintf("`%s` must be a whole number from %s to %s.", name, lower, upper))
  }
}

# One of `choices`; the default vector of choices means its first element.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[[1L]])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    abort(sprintf("`%s` must be one of %s.", name, paste0('"', choices, '"', collapse = ", ")))
  }
  x
}

# `verbose` as the user functions take it: TRUE reports the files (a batch that changes nothing in
# one line), "all" every file's line whatever happened, FALSE nothing. "all" comes back as TRUE that
# remembers it, so `if (verbose)` holds for both.
check_verbose <- function(verbose) {
  if (identical(verbose, "all")) return(structure(TRUE, every_line = TRUE))
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose)) {
    abort('`verbose` must be TRUE, FALSE or "all".')
  }
  verbose
}

check_patterns <- function(x, name) {
  if (is.null(x)) return(invisible())
  if (!is.character(x) || anyNA(x) || !all(nzchar(x))) {
    abort(sprintf("`%s` must be NULL or a character vector of glob patterns (no NA, no empty strings).", name))
  }
}
