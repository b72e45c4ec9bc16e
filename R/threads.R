# How many threads a batch gets, and the split of a batch across the workers of a `future` plan.
# Nothing here schedules anything itself: on one machine the native runner shares the threads among
# files and trials; beyond it the user's plan decides where the chunks run.

# NULL means: one thread per worker under a future plan, else the option `minkpix.threads`, else
# every core R may use.
resolve_threads <- function(threads, distributed) {
  if (is.null(threads)) {
    threads <- if (distributed) 1L else getOption("minkpix.threads", available_cores())
  }
  check_whole_number(threads, "threads", 1, 1024)
  as.integer(threads)
}

# parallelly::availableCores(), asked again only when R's options (other than this package's own)
# or environment variables changed. On Linux it runs `nproc` in a child process on every call, some
# milliseconds: more than a whole batch of a dozen files served from the cache takes. What it counts
# besides (the CPUs the process may use, its cgroup's quota) does not change under a running session.
cores_seen <- new.env(parent = emptyenv())
available_cores <- function() {
  settings <- options()
  settings <- list(settings[!startsWith(names(settings), "minkpix.")], Sys.getenv())
  if (!identical(settings, cores_seen$settings)) {
    cores_seen$count <- parallelly::availableCores()
    cores_seen$settings <- settings
  }
  cores_seen$count
}

# A plan other than the default sequential one sends the batch to the plan's workers. A plan is set
# through future, so future is loaded by then, or through its option or environment variable, which
# take effect when it loads; otherwise a batch need not load it (some tens of milliseconds).
future_plan_set <- function() {
  if (!isNamespaceLoaded("future") && is.null(getOption("future.plan")) && !nzchar(Sys.getenv("R_FUTURE_PLAN"))) {
    return(FALSE)
  }
  requireNamespace("future", quietly = TRUE) && !inherits(future::plan(), "sequential")
}

# The batch in contiguous chunks of files, one per worker of the plan, each chunk one native call on
# its worker with `options$threads` threads. Report lines come back as the workers' messages, progress
# through progressr (shown when the user has set its handlers). The columns are those of one native
# call over the whole batch, in file order.
run_on_workers <- function(kind, batch, options, stop, verbose, layout) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    abort("A future plan is set, but the package future.apply, which splits the batch, is not installed.")
  }
  n <- length(batch$input)
  # Each worker checks its own chunk; an output that is another chunk's input is caught here.
  check_outputs_are_not_other_inputs(batch$input, batch$output)
  workers <- max(1L, min(n, future::nbrOfWorkers()))
  chunks <- split(seq_len(n), cut(seq_len(n), workers, labels = FALSE))
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  } else {
    function(...) invisible(NULL)
  }
  parts <- future.apply::future_lapply(chunks, function(index) {
    report <- function(row, k, total) {
      if (is.null(row)) return(invisible())  # a heartbeat: progressr shows progress by file
      if (verbose) message(report_line(row, layout))
      progress()
    }
    minkpix_batch_impl(
      batch$input[index], batch$output[index], kind, as.integer(options$level), options$alpha,
      options$preserve, as.double(options$lossy), as.double(options$quality), options$strip,
      options$lossless, as.integer(options$threads), stop, report,
      options$cache$dir, options$cache$size, options$cache$version,
      as.double(options$target$max_size), as.double(options$target$min_ssim),
      as.double(options$target$min_quality), options$verify
    )
  }, future.scheduling = 1, future.seed = NULL)
  problems <- unlist(lapply(parts, attr, "cache_problem"))
  columns <- parts[[1L]]
  for (name in names(columns)) columns[[name]] <- unlist(lapply(parts, `[[`, name), use.names = FALSE)
  attr(columns, "cache_problem") <- if (length(problems) > 0L) problems[[1L]]
  refusals <- unlist(lapply(parts, attr, "refused"))
  attr(columns, "refused") <- if (length(refusals) > 0L) refusals[[1L]]
  columns
}

# The check the native batch makes within one call, made here over the whole batch before it is
# split into chunks.
check_outputs_are_not_other_inputs <- function(input, output) {
  refused <- minkpix_check_batch_impl(input, output)
  if (!is.null(refused)) abort(refused, "argument")
  invisible()
}
