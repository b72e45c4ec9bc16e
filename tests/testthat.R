library(testthat)
library(minkpix)

results <- as.data.frame(test_check("minkpix", reporter = ProgressReporter$new(show_praise = FALSE),
                                    stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
# A plain closing line that any CI can read, whatever reporter ran above.
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(results$nb) - sum(results$failed) - sum(results$skipped), failed, sum(results$skipped)))
if (failed > 0) quit(status = 1)
# Where every tool and test file is meant to be present (`make r-test`, which CI runs through
# `make test`), a skip hides a check that never ran: it fails the run, naming the tests. R CMD check
# of the tarball, which leaves the test images out, skips their tests as it should.
if (nzchar(Sys.getenv("MINKPIX_NO_SKIPS")) && sum(results$skipped) > 0) {
  skipped <- results[results$skipped > 0, , drop = FALSE]
  cat("Skipped where nothing may be missing:\n", paste0("* ", skipped$file, ": ", skipped$test, "\n"), sep = "")
  quit(status = 1)
}
