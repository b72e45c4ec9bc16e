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

test_that("the vignettes the help names are installed, and no help page names a file it lacks", {
  skip_on_cran()  # R CMD check's tarball is built without its vignette
  for (name in c("minkpix", "minkpix-threads")) {
    expect_no_warning(v <- utils::vignette(name, package = "minkpix"))
    expect_s3_class(v, "vignette")
    expect_true(file.exists(file.path(v$Dir, "doc", v$PDF)), label = name)
  }
  # The help goes with the installed package: a path of the source tree (bench/, tools/, tests/)
  # would send the reader to nothing.
  db <- tools::Rd_db("minkpix")
  text <- vapply(db, function(rd) paste(capture.output(tools::Rd2txt(rd, fragment = TRUE, options = list(underline_titles = FALSE))), collapse = "\n"),
                 character(1))
  expect_false(any(grepl("(bench|tools|tests)/[A-Za-z_]+[.](md|R|sh)", text)))
  expect_match(text[["minkpix-package.Rd"]], "Quick start")
})

# What a developer's reload (pkgload) does to the library, right after Ctrl-C left workers of the
# batch finishing their trial: the namespace goes, then the library. The child R runs it 20 times in
# a row, the signal coming while the batch runs, and must neither crash nor hang.
test_that("the library unloads right after an interrupted batch, 20 times in a row", {
  skip_on_os("windows")
  big <- corpus_file("png", "real", "plasma_elarun_rgba_2560x1600.png")
  files <- file.path(scratch_dir(), sprintf("copy%d.png", 1:2))
  script <- tempfile("unload-", fileext = ".R")
  writeLines(c(
    sprintf("files <- %s", paste(deparse(files), collapse = "")),
    sprintf("big <- '%s'", big),
    "parent <- Sys.getpid()",
    "for (i in 1:20) {",
    "  loadNamespace('minkpix')",
    "  stopifnot(all(file.copy(big, files, overwrite = TRUE)))",
    # A forked R sends the signal: system() would ignore SIGINT here while its shell starts.
    "  killer <- parallel::mcparallel({ Sys.sleep(0.5); tools::pskill(parent, tools::SIGINT) })",
    "  outcome <- tryCatch({",
    "    minkpix::minkpng_impl(files, files, 6L, FALSE, FALSE, FALSE, 0)",
    "    'finished'",
    "  }, interrupt = function(e) 'interrupted')",
    "  parallel::mccollect(killer)",
    "  path <- system.file(package = 'minkpix')",
    "  unloadNamespace('minkpix')",
    "  library.dynam.unload('minkpix', path)",
    "  cat(outcome, '\\n')",
    "}",
    "cat('unloaded', i, 'times\\n')"
  ), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                                  stderr = TRUE, timeout = 600,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))))
  expect_null(attr(out, "status"), label = paste(out, collapse = "\n"))
  expect_identical(tail(out, 1), "unloaded 20 times")
  expect_identical(sum(out == "interrupted "), 20L, label = paste(out, collapse = "\n"))
})
