library(testthat)
library(minkpix)

results <- as.data.frame(test_check("minkpix", reporter = ProgressReporter$new(show_praise = FALSE),
                                    stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
# A plain closing line that any CI can read, whatever reporter ran above.
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(results$nb) - sum(results$failed) - sum(results$skipped), failed, sum(results$skipped)))
if (failed > 0) quit(status = 1)
