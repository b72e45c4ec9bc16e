# The record of work already done: where it lives, how large its kept outputs may grow, and its
# clearing. The native batch opens it, asks it before each file and tells it after.

# The cache as the native batch takes it: a folder ("" for none), a bound in bytes on the outputs
# it keeps, and the package version, which is part of every key.
cache_settings <- function(cache) {
  check_flag(cache, "cache")
  if (!cache) return(list(dir = "", size = 0, version = ""))
  list(dir = cache_dir(), size = cache_size(),
       version = as.character(numeric_version(getNamespaceVersion(topenv()))))
}

cache_dir <- function() {
  dir <- getOption("minkpix.cache_dir", tools::R_user_dir("minkpix", "cache"))
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    abort("The option `minkpix.cache_dir` must be a single folder path.")
  }
  enc2utf8(path.expand(dir))
}

cache_size <- function() {
  size <- getOption("minkpix.cache_size", 256 * 1024^2)
  if (!is.numeric(size) || length(size) != 1L || is.na(size) || size < 0) {
    abort("The option `minkpix.cache_size` must be a single number of bytes, at least 0.")
  }
  as.double(size)
}

# The batch says why it turned the cache off, once.
report_cache_problem <- function(problem) {
  if (is.null(problem)) return(invisible())
  inform(paste0(problem, "\n"), "cache")
}

#' Forget the work already done
#'
#' [minkpng()] and [minkjpg()] remember which contents are already at their
#' best and the outputs of originals they have seen (see their `cache`
#' argument). `minkpix_cache_clear()` empties that record, so that the next
#' run searches every file again; another R session using the cache at the
#' same time simply finds it empty. A file that is not a record of this
#' version (damaged, or made by an older one) is deleted instead, which mends
#' a cache that was reported as damaged.
#'
#' @param dir The cache folder: the option `minkpix.cache_dir` when set, else
#'   [tools::R_user_dir()]`("minkpix", "cache")`.
#' @return Invisibly, `TRUE` when nothing of the record is left.
#' @examples
#' dir <- file.path(tempdir(), "minkpix-cache-example")
#' samples <- system.file("extdata", package = "minkpix")
#' out <- file.path(tempdir(), "minkpix-cache-out")
#' old <- options(minkpix.cache_dir = dir)
#' minkpng(samples, out, level = 1, verbose = FALSE)
#' minkpng(samples, out, level = 1)  # every file "already optimised"
#' minkpix_cache_clear()
#' options(old)
#' unlink(c(dir, out), recursive = TRUE)
#' @export
minkpix_cache_clear <- function(dir = cache_dir()) {
  # Emptied through SQLite, so that another R session holding the record open sees it empty instead
  # of losing its files; only a file that is not a record of ours (damaged, or of another version)
  # is deleted.
  emptied <- minkpix_cache_clear_impl(enc2utf8(path.expand(dir)))
  if (isTRUE(emptied)) return(invisible(TRUE))
  files <- file.path(dir, paste0(emptied, c("", "-wal", "-shm", "-journal")))
  unlink(files, force = TRUE)
  invisible(!any(file.exists(files)))
}
