library(testthat)
library(minkpix)

test_check("minkpix", reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = TRUE)
