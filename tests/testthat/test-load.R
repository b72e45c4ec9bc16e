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

# The carried libraries (mozjpeg, libdeflate, SQLite ...) are linked in statically: none of their
# symbols may leave the library, or another copy loaded in the same R process (a package linking the
# system's libjpeg, say) could take their calls, or they its.
test_that("the library exports its registration routines and nothing else", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm) || Sys.info()[["sysname"]] != "Linux", "no GNU nm to read the symbol table")
  library(minkpix)
  path <- getLoadedDLLs()[["minkpix"]][["path"]]
  symbols <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  names <- sub("^.* ", "", symbols)
  expect_setequal(names, c("R_init_minkpix", "R_unload_minkpix"))
})

test_that("the vignette the help names is installed", {
  skip_on_cran()  # R CMD check's tarball is built without its vignette
  expect_no_warning(v <- utils::vignette("minkpix-threads", package = "minkpix"))
  expect_s3_class(v, "vignette")
})
