# The .Call layer: conversions and their messages, type names, the ten registered routines and the
# generated wrapper file. Conversions fail before the driver runs, so empty path lists suffice.

none <- character(0)

test_that("the library registers exactly the ten routines, reachable by symbol and by name", {
  routines <- getDLLRegisteredRoutines(getLoadedDLLs()[["minkpix"]])$.Call
  expect_identical(
    vapply(routines, function(r) r$numParameters, integer(1)),
    c(wrap__minkpng_impl = 7L, wrap__minkjpg_impl = 4L,
      wrap__get_minkpix_metadata = 0L, wrap__make_minkpix_wrappers = 2L, wrap__minkpix_batch_impl = 20L,
      wrap__minkpix_raw_impl = 13L, wrap__minkpix_cache_clear_impl = 1L, wrap__minkpix_check_batch_impl = 2L,
      wrap__minkpix_same_files_impl = 1L, wrap__minkpix_report_lines_impl = 5L)
  )
  ns <- asNamespace("minkpix")
  expect_null(.Call(ns$wrap__minkpng_impl, none, none, 2L, FALSE, FALSE, FALSE, 0))
  expect_null(.Call("wrap__minkpng_impl", none, none, 2L, FALSE, FALSE, FALSE, 0, PACKAGE = "minkpix"))
  expect_null(.Call(ns$wrap__minkjpg_impl, none, none, 75, FALSE))
  expect_null(.Call("wrap__minkjpg_impl", none, none, 75, FALSE, PACKAGE = "minkpix"))
  expect_identical(.Call(ns$wrap__get_minkpix_metadata)$name, "minkpix")
  expect_identical(.Call("wrap__get_minkpix_metadata", PACKAGE = "minkpix")$name, "minkpix")
  # Dynamic lookup is off: an unregistered name is not found.
  expect_error(.Call("minkpng_impl", PACKAGE = "minkpix"), "not available")
})

test_that("the shared library exports nothing but its load and unload entries", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not installed")
  library_path <- getLoadedDLLs()[["minkpix"]][["path"]]
  exported <- system2(nm, c("-D", "--defined-only", shQuote(library_path)), stdout = TRUE)
  expect_setequal(sub("^.* ", "", exported), c("R_init_minkpix", "R_unload_minkpix"))
})

test_that("empty batches return NULL and print nothing", {
  obs <- observe(png_impl(none, none, verbose = TRUE))
  expect_null(obs$value)
  expect_identical(c(obs$out, obs$err), character(0))
  obs <- observe(jpg_impl(none, none, verbose = TRUE))
  expect_null(obs$value)
  expect_identical(c(obs$out, obs$err), character(0))
})

test_that("every argument conversion refuses with its exact message", {
  float_error <- function(reason, shown) {
    paste0("Failed to convert a float to a whole number: ", reason, ". Actual value received: ", shown)
  }
  cases <- list(
    # argument, value, message (NA: accepted)
    list("input", NULL, "Expected Strings got Null"),
    list("input", 5, "Expected Strings got Doubles"),
    list("input", list("a"), "Expected Strings got List"),
    list("output", FALSE, "Expected Strings got Logicals"),
    list("level", 3, NA_character_),
    list("level", -0, NA_character_),
    list("level", 2147483647, NA_character_),
    list("level", -2147483648, NA_character_),
    list("level", 3.5, float_error("not a whole number", "3.5")),
    list("level", 2147483647.5, float_error("not a whole number", "2147483647.5")),
    list("level", 1 + 2^-52, float_error("not a whole number", "1.0000000000000002")),
    list("level", 3e9, float_error("overflow", "3e+09")),
    list("level", -3e9, float_error("underflow", "-3e+09")),
    list("level", Inf, float_error("overflow", "Inf")),
    list("level", -Inf, float_error("underflow", "-Inf")),
    list("level", NaN, float_error("not a whole number", "NaN")),
    list("level", 5e-324, float_error("not a whole number", "5e-324")),
    list("level", NA_integer_, "Must not be NA."),
    list("level", NA_real_, "Must not be NA."),
    list("level", NA, "Must not be NA."),
    list("level", integer(0), "Expected non zero length"),
    list("level", NULL, "Expected non zero length"),
    list("level", c(1, 2), "Expected Scalar, got Doubles"),
    list("level", c("a", "b"), "Expected Scalar, got Strings"),
    list("level", "3", "Expected Numeric, got Strings"),
    list("level", TRUE, "Expected Numeric, got Logicals"),
    list("level", 1i, "Expected Numeric, got Complexes"),
    list("level", list(1), "Expected Numeric, got List"),
    list("alpha", 1L, "Expected Logicals got Integers"),
    list("alpha", NA, "Must not be NA."),
    list("alpha", NA_integer_, "Must not be NA."),
    list("alpha", logical(0), "Expected non zero length"),
    list("alpha", c(TRUE, FALSE), "Expected Scalar, got Logicals"),
    list("preserve", "yes", "Expected Logicals got Strings"),
    list("verbose", NULL, "Expected Logicals got Null"),
    list("lossy", 1L, NA_character_),
    list("lossy", NaN, NA_character_),
    list("lossy", -Inf, NA_character_),
    list("lossy", NA_real_, "Must not be NA."),
    list("lossy", numeric(0), "Expected non zero length"),
    list("lossy", c(1L, 2L), "Expected Scalar, got Integers"),
    list("lossy", TRUE, "Expected Numeric, got Logicals"),
    list("lossy", as.raw(1), "Expected Numeric, got Raw")
  )
  for (case in cases) {
    args <- list(input = none, output = none, level = 2L, alpha = FALSE, preserve = FALSE,
                 verbose = FALSE, lossy = 0)
    args[case[[1]]] <- list(case[[2]])
    expect_identical(error_of(do.call(minkpng_impl, args)), case[[3]],
                     label = paste(case[[1]], "=", deparse(case[[2]])))
  }
  expect_identical(error_of(jpg_impl(none, none, quality = "75")), "Expected Numeric, got Strings")
  expect_identical(error_of(jpg_impl(none, none, quality = NA_real_)), "Must not be NA.")
  expect_identical(error_of(jpg_impl(none, none, verbose = 1)), "Expected Logicals got Doubles")
})

test_that("the batch routine takes one kind for the batch or one per file", {
  dir <- scratch_dir()
  files <- place(c(sample_file("icons", "flag-gb.png"), sample_file("video-frame-gray.jpg")), dir)
  batch <- function(kind) {
    minkpix:::minkpix_batch_impl(files, file.path(dir, "out", basename(files)), kind, 0L, FALSE, FALSE, 0, 75,
                                 "safe", FALSE, 2L, FALSE, NULL, "", 0, "test", 0, 0, 40, TRUE)
  }
  # Each file as its own kind: both optimised; as PNGs alone, the JPEG fails as no PNG.
  expect_identical(batch(c("png", "jpg"))$status, c("optimized", "optimized"))
  expect_identical(batch("png")$status, c("optimized", "failed"))
  cases <- list(
    list(c("png", "jpg", "png"), "`kind` must be one kind for the batch or one per file (2 files)"),
    list(c("png", "gif"), "`kind` must be \"png\" or \"jpg\""),
    list(c("png", NA), "Must not be NA."),
    list(character(0), "Expected non zero length")
  )
  for (case in cases) {
    expect_identical(error_of(batch(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("arguments are converted in call order", {
  expect_identical(error_of(minkpng_impl(5, NULL, "x", 1L, 1L, 1L, "x")), "Expected Strings got Doubles")
  expect_identical(error_of(minkpng_impl(none, none, "x", 1L, 1L, 1L, "x")), "Expected Numeric, got Strings")
  expect_identical(error_of(minkpng_impl(none, none, 1L, FALSE, 1L, 1L, "x")), "Expected Logicals got Integers")
  expect_identical(error_of(minkjpg_impl(none, none, NULL, NULL)), "Expected non zero length")
})

test_that("type names follow R's object types", {
  types <- list(
    Null = NULL, Symbol = quote(a), Pairlist = pairlist(1), Function = function() 1,
    Environment = globalenv(), Language = quote(f(x)), Special = `if`, Builtin = sum,
    Logicals = TRUE, Integers = 1L, Doubles = 1, Complexes = 1i, List = list(1),
    Expressions = expression(1), ExternalPtr = getLoadedDLLs()[["minkpix"]][["info"]],
    Raw = as.raw(1), S4 = getClass("numeric")
  )
  for (name in names(types)) {
    expect_identical(error_of(png_impl(types[[name]], none)), paste("Expected Strings got", name))
  }
})

test_that("an NA path is the file named NA", {
  dir <- scratch_dir()
  withr::local_dir(dir)
  obs <- observe(png_impl(NA_character_, "out.png"))
  expect_identical(obs$error, "User function panicked: minkpng_impl")
  expect_identical(obs$err, "Input file does not exist: NA")
  file.copy(sample_file("icons", "flag-gb.png"), "NA")
  expect_null(png_impl(NA_character_, "out.png"))
  expect_true(file.exists("out.png"))
})

test_that("the metadata routine describes the ten routines", {
  meta <- .Call("wrap__get_minkpix_metadata", PACKAGE = "minkpix")
  expect_named(meta, c("name", "functions", "impls"))
  expect_identical(meta$impls, list())
  fns <- meta$functions
  expect_identical(vapply(fns, `[[`, "", "mod_name"),
                   c("minkpng_impl", "minkjpg_impl", "get_minkpix_metadata", "make_minkpix_wrappers",
                     "minkpix_batch_impl", "minkpix_raw_impl", "minkpix_cache_clear_impl",
                     "minkpix_check_batch_impl", "minkpix_same_files_impl", "minkpix_report_lines_impl"))
  expect_identical(vapply(fns, `[[`, TRUE, "hidden"), c(FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE))
  expect_identical(vapply(fns[[1]]$args, `[[`, "", "name"),
                   c("input", "output", "level", "alpha", "preserve", "verbose", "lossy"))
  expect_identical(vapply(fns[[4]]$args, `[[`, "", "name"), c("use_symbols", "package_name"))
  expect_identical(fns[[3]]$doc, "Metadata access function.")
  expect_identical(fns[[4]]$doc, "Wrapper generator.")
  expect_match(fns[[2]]$doc, "^ Optimize JPEG files using mozjpeg\n\n @param input ", perl = TRUE)
})

test_that("the committed wrapper file is the generator's own output", {
  committed <- "../../R/wrappers.R"
  skip_if_not(file.exists(committed), "the package sources are not beside the tests")
  generated <- .Call("wrap__make_minkpix_wrappers", use_symbols = TRUE, package_name = "minkpix")
  expect_identical(readChar(committed, file.size(committed), useBytes = TRUE), generated)
})

test_that("the installed wrapper functions are the ones the generator defines", {
  generated <- .Call("wrap__make_minkpix_wrappers", use_symbols = TRUE, package_name = "minkpix")
  expect_type(generated, "character")
  expect_length(generated, 1L)
  env <- new.env()
  eval(parse(text = generated), env)
  expect_setequal(ls(env), c("minkpng_impl", "minkjpg_impl", "minkpix_batch_impl", "minkpix_raw_impl",
                             "minkpix_cache_clear_impl", "minkpix_check_batch_impl", "minkpix_same_files_impl",
                             "minkpix_report_lines_impl"))
  for (f in ls(env)) {
    expect_identical(deparse(env[[f]]), deparse(get(f, asNamespace("minkpix"))))
  }
  # The batch and raw routines serve the user functions only: documented inside, not exported.
  expect_setequal(intersect(ls(env), getNamespaceExports("minkpix")), c("minkpng_impl", "minkjpg_impl"))
})

test_that("the generator's string form calls by name with PACKAGE and omits registration", {
  text <- .Call("wrap__make_minkpix_wrappers", FALSE, as.symbol("pkgx"), PACKAGE = "minkpix")
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  expect_identical(lines[3:4], c("# This file was created with the following call:",
    '#   .Call("wrap__make_minkpix_wrappers", use_symbols = FALSE, package_name = "pkgx")'))
  expect_false(any(grepl("useDynLib", lines)))
  expect_true(paste0("minkjpg_impl <- function(input, output, quality, verbose) ",
                     '.Call("wrap__minkjpg_impl", input, output, quality, verbose, PACKAGE = "pkgx")') %in% lines)
  # ten comment lines for PNG, seven for JPEG, twenty-four for the batch routine, seventeen for the
  # raw one, five for the cache's clearing, six for the batch check, five for the same files and
  # seven for the report lines
  expect_identical(sum(grepl("^#'", lines)), 81L)
  expect_identical(error_of(.Call("wrap__make_minkpix_wrappers", NA, "x", PACKAGE = "minkpix")),
                   "Must not be NA.")
  expect_identical(error_of(.Call("wrap__make_minkpix_wrappers", TRUE, 1, PACKAGE = "minkpix")),
                   "Expected Strings got Doubles")
})

test_that("a failed call leaves nothing protected behind", {
  # Failing and succeeding calls many times over: a leak of R_PreserveObject anchors would keep
  # these argument vectors alive, which shows as memory that gc() cannot reclaim.
  big <- rep("x", 1e5)
  base <- gc(full = TRUE)[2, 2]
  for (i in 1:20) {
    observe(png_impl(paste0(big, i), none))
    observe(png_impl(paste0(big, i), none, level = 1.5))
  }
  expect_lt(gc(full = TRUE)[2, 2] - base, 5)  # megabytes of vector memory
})

test_that("an R error raised while printing the report passes through as R's own error", {
  # The report goes to a text connection that can no longer store its line, so R raises an error
  # inside Rprintf: the call must end with that error, and the library must stay usable.
  dir <- scratch_dir()
  input <- sample_file("icons", "flag-gb.png")
  report_into_locked_env <- function() {
    tc <- textConnection("out", "w", local = TRUE)
    sink(tc)
    on.exit({
      sink()
      close(tc)
    })
    rm("out")
    lockEnvironment(environment())
    png_impl(input, file.path(dir, "a.png"), verbose = TRUE)
  }
  for (i in 1:3) {
    expect_identical(error_of(report_into_locked_env()), "cannot add bindings to a locked environment")
  }
  expect_true(file.exists(file.path(dir, "a.png")))
  expect_output(png_impl(input, file.path(dir, "b.png"), verbose = TRUE), "flag-gb.png -> b.png | ", fixed = TRUE)
})
