# Threads and workers change how long a batch takes, never what it writes: the same bytes and the
# same results with one thread, two threads, and two future workers.

# The bytes of every output, named by file.
output_bytes <- function(results) {
  stats::setNames(lapply(results$output, function(f) readBin(f, "raw", file.size(f))), basename(results$output))
}

same_results <- function(a, b) {
  keep <- c("size_before", "size_after", "status", "message", "note")
  expect_identical(a[keep], b[keep])
  expect_identical(basename(a$output), basename(b$output))
  expect_identical(output_bytes(a), output_bytes(b))
}

test_that("one thread and two write the same bytes, a failing file in the middle included", {
  dir <- scratch_dir()
  files <- c(sample_file("histogram.png"), sample_file("present.png"), sample_file("icons", "user-trash.png"))
  input <- place(c("in/a.png" = files[1], "in/b.png" = files[2], "in/c.png" = files[3]), dir)
  writeBin(as.raw(1:40), file.path(dir, "in", "a2.png"))  # not a PNG, second of four once sorted
  from <- file.path(dir, "in")
  for (level in c(2L, 4L)) {
    one <- suppressWarnings(minkpng(from, file.path(dir, "one"), level = level, threads = 1, verbose = FALSE))
    two <- suppressWarnings(minkpng(from, file.path(dir, "two"), level = level, threads = 2, verbose = FALSE))
    expect_identical(one$status, c("optimized", "failed", "optimized", "optimized"))
    keep <- one$status != "failed"
    same_results(one[keep, ], two[keep, ])
    expect_identical(one$message, two$message)
  }
})

test_that("level 7 keeps every pixel and is never larger than level 6", {
  dir <- scratch_dir()
  input <- place(c(sample_file("icons", "flag-gb.png"), sample_file("icons", "user-trash.png")), dir)
  six <- minkpng(input, file.path(dir, "six"), level = 6, verbose = FALSE)
  seven <- minkpng(input, file.path(dir, "seven"), level = 7, verbose = FALSE)
  expect_true(all(seven$size_after <= six$size_after))
  for (k in seq_along(input)) {
    expect_identical(png::readPNG(seven$output[k]), png::readPNG(input[k]))
  }
})

test_that("a future plan splits the batch across its workers with the same results, failures included", {
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  broken <- file.path(dir, "broken")
  dir.create(broken)
  writeBin(as.raw(1:40), file.path(broken, "c.png"))
  writeBin(as.raw(1:40), file.path(broken, "b.jpg"))
  cases <- list(
    list(fun = minkpng, files = c(a.png = sample_file("histogram.png"), b.png = sample_file("horse.png"),
                                  c.png = file.path(broken, "c.png"), d.png = sample_file("present.png"),
                                  e.png = sample_file("icons", "flag-gb.png"))),
    list(fun = minkjpg, files = c(a.jpg = sample_file("grace-hopper.jpg"), b.jpg = file.path(broken, "b.jpg"),
                                  c.jpg = sample_file("video-frame-gray.jpg")))
  )
  inputs <- lapply(cases, function(case) place(case$files, file.path(dir, "in")))
  locals <- lapply(seq_along(cases), function(k) {
    suppressWarnings(cases[[k]]$fun(inputs[[k]], file.path(dir, "local"), threads = 1, verbose = FALSE))
  })

  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  for (k in seq_along(cases)) {
    local <- locals[[k]]
    expect_identical(sum(local$status == "failed"), 1L)
    messages <- character()
    warned <- NULL
    spread <- withCallingHandlers(
      cases[[k]]$fun(inputs[[k]], file.path(dir, "spread")),
      message = function(m) {
        messages <<- c(messages, conditionMessage(m))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        warned <<- w
        invokeRestart("muffleWarning")
      }
    )
    same_results(local[local$status != "failed", ], spread[spread$status != "failed", ])
    expect_identical(spread[c("status", "message")], local[c("status", "message")])
    expect_s3_class(warned, "minkpix_warning_failed")
    # One report line per file, relayed from the workers.
    expect_length(grep(" | ", messages, fixed = TRUE), length(inputs[[k]]))
  }
})

test_that("the cores R may use are asked once, and again when an option or variable changes", {
  withr::local_options(minkpix.threads = NULL, mc.cores = NULL)
  # What earlier batches of the session found counts for nothing here.
  rm(list = ls(minkpix:::cores_seen), envir = minkpix:::cores_seen)
  asked <- 0L
  suppressMessages(trace("availableCores", where = asNamespace("parallelly"),
                         tracer = function() asked <<- asked + 1L, print = FALSE))
  on.exit(suppressMessages(untrace("availableCores", where = asNamespace("parallelly"))), add = TRUE)
  resolve <- function() minkpix:::resolve_threads(NULL, distributed = FALSE)

  all_cores <- resolve()
  expect_identical(resolve(), all_cores)
  # Batches that change the package's own options, a cache folder each, ask no more.
  withr::local_options(minkpix.cache_dir = tempfile())
  expect_identical(resolve(), all_cores)
  expect_identical(asked, 1L)
  # parallelly takes mc.cores as a bound.
  withr::local_options(mc.cores = 1L)
  expect_identical(resolve(), 1L)
  expect_identical(asked, 2L)
  withr::local_envvar(MINKPIX_TEST_UNRELATED = "x")
  expect_identical(resolve(), 1L)
  expect_identical(asked, 3L)
})

test_that("a batch without a future plan does not load future", {
  skip_if_not_installed("future")
  rscript <- file.path(R.home("bin"), "Rscript")
  run <- function(setup) {
    code <- sprintf(paste0("%s; invisible(minkpix::minkpng(system.file('extdata', 'histogram.png', package = 'minkpix'), ",
                           "tempfile(fileext = '.png'), level = 0, verbose = FALSE, cache = FALSE)); ",
                           "cat(isNamespaceLoaded('future'))"), setup)
    system2(rscript, c("-e", shQuote(code)), stdout = TRUE)
  }
  expect_identical(run("invisible()"), "FALSE")
  # A plan set through the option takes effect once future loads, so the batch asks.
  expect_identical(run("options(future.plan = 'sequential')"), "TRUE")
})
