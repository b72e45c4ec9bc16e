# The dry run: the batch runs as it would, but into a temporary folder of its own, which goes when
# the batch ends. The results and the report name the paths a real run would write, with the sizes it
# would give; the files themselves are only read. With the cache on, the outputs are recorded under
# their originals, so a real run right after writes them without searching again.

# The batch with its outputs moved to `folder`; `shown` keeps the paths a real run would write.
dry_run_batch <- function(batch, folder) {
  n <- length(batch$output)
  if (n == 0L) return(batch)
  dir.create(folder, recursive = TRUE, showWarnings = FALSE)
  batch$shown <- batch$output
  batch$output <- file.path(folder, sprintf("%d-%s", seq_len(n), basename(batch$output)))
  batch
}

run_dry_or_real <- function(kind, batch, options, verbose, on_error, what, dry_run) {
  check_flag(dry_run, "dry_run")
  if (!dry_run) return(run_batch(kind, batch, options, verbose, on_error, what))
  folder <- tempfile("minkpix-dry-run-")
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  # The copies need not carry the inputs' permissions and times.
  options$preserve <- FALSE
  results <- run_batch(kind, dry_run_batch(batch, folder), options, verbose, on_error, what)
  if (verbose && nrow(results) > 0L) message("Dry run: no file was changed.")
  results
}
