## ---- include = FALSE---------------------------------------------------------
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", eval = FALSE)

## -----------------------------------------------------------------------------
#  library(minkpix)
#  minkpng("figures/", "smaller/", threads = 4)   # at most 4 threads
#  options(minkpix.threads = 2)                   # the default for the rest of the session
#  minkpng("figures/", level = 7)                 # the densest level, on 2 threads

## -----------------------------------------------------------------------------
#  library(future)
#  plan(multisession, workers = 4)
#  progressr::with_progress(
#    results <- minkpng("site/images/", level = 4)
#  )
#  table(results$status)
#  plan(sequential)  # back to one process: minkpng() runs its own threads again

## -----------------------------------------------------------------------------
#  library(future.batchtools)
#  plan(batchtools_slurm, workers = 50, template = "batchtools.slurm.tmpl",
#       resources = list(ncpus = 4, walltime = 3600, memory = 4096))
#  results <- minkpng("/shared/book/figures/", level = 7, threads = 4)
#  results[results$status == "failed", c("input", "message")]

