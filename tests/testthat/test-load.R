# The native library in a fresh session: it loads, works, unloads (its unload entry waits for every
# worker) and loads again, working as before.

test_that("the library unloads and loads again, working each time", {
  input <- sample_file("horse.png")
  script <- tempfile("load-", fileext = ".R")
  writeLines(c(
    "library(minkpix)",
    sprintf("input <- '%s'", input),
    "run <- function() minkpng(input, tempfile(fileext = '.png'), verbose = FALSE)$status",
    "first <- run()",
    "path <- find.package('minkpix')",
    "unloadNamespace('minkpix')",
    "library.dynam.unload('minkpix', path)",
    "gone <- !('minkpix' %in% names(getLoadedDLLs()))",
    "library(minkpix)",
    "cat(first, gone, run(), sep = '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(out, c("optimized", "TRUE", "optimized"))
})
