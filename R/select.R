# Which files of a folder a batch takes: the walk below the folder with the `include` and `exclude`
# patterns, and the signature test that tells PNG from JPEG by content.
#
# One rule decides hidden files: a wildcard never matches the leading "." of a name. The default
# `include` ("**") therefore leaves every hidden file and folder out, and only a pattern that writes
# the dot (".well-known/**") brings one in; there is no separate switch to get wrong.

# Glob patterns as anchored Perl regular expressions over paths relative to the folder ("/" between
# names). A pattern without "/" matches a name at any depth; one with "/" is anchored at the folder.
# A pattern that matches a folder also matches everything below it. For `include` (reach_hidden
# FALSE) the names a pattern does not write out, above or below what it matches, are never hidden;
# for `exclude` they may be.
glob_regex <- function(patterns, reach_hidden) {
  vapply(patterns, function(pattern) {
    p <- gsub("\\\\", "/", pattern)
    p <- sub("^(\\./)+", "", p)
    p <- sub("/+$", "", p)
    anywhere <- !grepl("/", p, fixed = TRUE)
    above <- if (reach_hidden) "(?:.*/)?" else "(?:(?!\\.)[^/]*/)*"
    below <- if (reach_hidden) "(?:/.*)?" else "(?:/(?!\\.)[^/]*)*"
    paste0("^", if (anywhere) above, glob_body(p), below, "$")
  }, character(1), USE.NAMES = FALSE)
}

# The regular expression of one pattern: "**" as a whole name spans any number of names, "*" any
# characters within a name, "?" one, "[...]" (or "[!...]") a set; a wildcard at the start of a name
# never matches a ".".
glob_body <- function(p) {
  chars <- strsplit(p, "")[[1L]]
  n <- length(chars)
  out <- character()
  i <- 1L
  name_start <- function(i) i == 1L || chars[i - 1L] == "/"
  while (i <= n) {
    ch <- chars[i]
    if (ch == "*") {
      double <- i < n && chars[i + 1L] == "*"
      whole <- double && name_start(i) && (i + 1L == n || chars[i + 2L] == "/")
      if (whole && i + 1L < n) {
        out <- c(out, "(?:(?!\\.)[^/]*/)*")
        i <- i + 3L
        next
      }
      if (whole) {
        out <- c(out, "(?:(?!\\.)[^/]*(?:/(?!\\.)[^/]*)*)?")
        i <- i + 2L
        next
      }
      out <- c(out, if (name_start(i)) "(?!\\.)[^/]*" else "[^/]*")
      i <- i + if (double) 2L else 1L
    } else if (ch == "?") {
      out <- c(out, if (name_start(i)) "[^/.]" else "[^/]")
      i <- i + 1L
    } else if (ch == "[" && any(chars[seq_len(n) > i + 1L] == "]")) {
      close <- i + 1L + match("]", chars[(i + 2L):n])
      set <- chars[(i + 1L):(close - 1L)]
      negate <- set[1L] %in% c("!", "^")
      if (negate) set <- set[-1L]
      set <- gsub("([\\\\\\]\\[^])", "\\\\\\1", set)
      # A negated set is a wildcard too: at the start of a name it leaves out the dot.
      out <- c(out, paste0("[", if (negate) "^/", if (negate && name_start(i)) ".", paste(set, collapse = ""), "]"))
      i <- close + 1L
    } else {
      out <- c(out, if (grepl("[][{}()*+?.\\\\^$|]", ch)) paste0("\\", ch) else ch)
      i <- i + 1L
    }
  }
  paste(out, collapse = "")
}

matches_any <- function(paths, regexes) {
  hit <- logical(length(paths))
  for (re in regexes) hit <- hit | grepl(re, paths, perl = TRUE)
  hit
}

# The files below `dir` that the patterns take, as sorted paths relative to it. Excluded folders and
# hidden ones no include pattern can reach are not entered at all (a `node_modules` can be large);
# a folder reached twice through links is walked once.
select_files <- function(dir, include = NULL, exclude = NULL, name_pattern = NULL) {
  take <- glob_regex(if (is.null(include)) "**" else include, reach_hidden = FALSE)
  drop <- glob_regex(exclude, reach_hidden = TRUE)
  # Only a pattern that writes a leading "." can match inside a hidden folder.
  enter_hidden <- any(grepl("(^|/)\\.", gsub("\\\\", "/", sub("^(\\./)+", "", include))))
  found <- character()
  seen <- character()
  pending <- ""
  while (length(pending) > 0L) {
    rel <- pending[[1L]]
    pending <- pending[-1L]
    here <- if (nzchar(rel)) file.path(dir, rel) else dir
    real <- normalizePath(here, mustWork = FALSE)
    if (real %in% seen) next
    seen <- c(seen, real)
    names <- list.files(here, all.files = TRUE, no.. = TRUE)
    if (length(names) == 0L) next
    paths <- if (nzchar(rel)) paste(rel, names, sep = "/") else names
    is_dir <- dir.exists(file.path(here, names))
    kept <- !matches_any(paths, drop)
    hidden <- startsWith(names, ".")
    sub_dirs <- paths[is_dir & kept & (!hidden | enter_hidden)]
    pending <- c(pending, sub_dirs)
    files <- paths[!is_dir & kept]
    files <- files[matches_any(files, take)]
    if (!is.null(name_pattern)) files <- files[grepl(name_pattern, basename(files), ignore.case = TRUE)]
    found <- c(found, files)
  }
  sort(found)
}

# ---- Content ----

png_signature <- as.raw(c(0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A))

# Names that promise an image this package handles: such a file whose content is neither kind is
# listed as skipped rather than passed over in silence.
image_name_pattern <- "\\.(png|apng|jpe?g|jpe|jfif)$"

# "png", "jpg" or NA for each file, by its first bytes; `why` says what an NA file is, when known.
sniff_kinds <- function(paths) {
  kinds <- rep(NA_character_, length(paths))
  why <- rep(NA_character_, length(paths))
  for (k in seq_along(paths)) {
    head <- tryCatch(readBin(paths[[k]], "raw", 12L), error = function(e) NULL, warning = function(w) NULL)
    if (is.null(head)) next
    if (length(head) >= 8L && identical(head[1:8], png_signature)) {
      kinds[k] <- "png"
    } else if (length(head) >= 3L && identical(head[1:3], as.raw(c(0xFF, 0xD8, 0xFF)))) {
      kinds[k] <- "jpg"
    } else {
      why[k] <- content_reason(head)
    }
  }
  list(kind = kinds, why = why)
}

content_reason <- function(head) {
  # Bytes as text for the comparisons below; a NUL among them (which R's strings cannot hold) matches
  # no signature.
  text <- function(from, to) {
    if (length(head) < to || any(head[from:to] == 0)) return("")
    rawToChar(head[from:to])
  }
  other <- if (length(head) == 0L) {
    return("empty file, neither PNG nor JPEG")
  } else if (startsWith(text(1L, 4L), "GIF8")) {
    "GIF"
  } else if (text(1L, 4L) == "RIFF" && text(9L, 12L) == "WEBP") {
    "WebP"
  } else if (text(5L, 8L) == "ftyp") {
    "an ISO media file (AVIF, HEIC or video)"
  } else {
    NA_character_
  }
  if (is.na(other)) "content is neither PNG nor JPEG" else paste0("content is ", other, ", neither PNG nor JPEG")
}
