# The files a batch works on: directories searched into the same relative tree, inputs paired with
# outputs, and the mistakes of a call refused before any file is touched.

make_tree <- function(dir) {
  place(c(
    "top.png" = sample_file("icons", "flag-gb.png"),
    "sub/deeper/UPPER.PNG" = sample_file("icons", "user-trash.png"),
    "sub/photo.JPEG" = sample_file("video-frame-gray.jpg"),
    "sub/other.jpg" = sample_file("video-frame-gray.jpg"),
    "notes.txt" = sample_file("SOURCES.md")
  ), dir)
}

test_that("a directory is searched recursively, case-insensitively, into the same relative tree", {
  dir <- scratch_dir()
  make_tree(file.path(dir, "in"))
  out <- file.path(dir, "out")

  expect_invisible(written <- minkpng(file.path(dir, "in"), out, verbose = FALSE)$output)
  expect_setequal(written, file.path(out, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_true(all(file.exists(written)))

  expect_invisible(written <- minkjpg(paste0(file.path(dir, "in"), "/"), out, verbose = FALSE)$output)
  expect_setequal(written, file.path(out, c("sub/photo.JPEG", "sub/other.jpg")))
  expect_true(all(file.exists(written)))
  expect_setequal(list.files(out, recursive = TRUE),
                  c("top.png", "sub/deeper/UPPER.PNG", "sub/photo.JPEG", "sub/other.jpg"))
})

test_that("files and directories mix; several inputs with one output fill that directory", {
  dir <- scratch_dir()
  make_tree(file.path(dir, "in"))
  single <- place(c(loose.png = sample_file("horse.png")), dir)
  out <- file.path(dir, "out")
  written <- minkpng(c(single, file.path(dir, "in", "sub")), out, verbose = FALSE)$output
  expect_identical(written, file.path(out, c("loose.png", "deeper/UPPER.PNG")))

  # One file to a named file, and into an existing directory.
  expect_identical(minkpng(single, file.path(dir, "renamed.png"), verbose = FALSE)$output,
                   file.path(dir, "renamed.png"))
  expect_identical(minkpng(single, out, verbose = FALSE)$output, file.path(out, "loose.png"))
})

test_that("the default output replaces the inputs in place", {
  dir <- scratch_dir()
  files <- make_tree(dir)
  before <- file.size(files)
  out <- capture.output(written <- minkpng(dir)$output, type = "message")
  expect_setequal(written, file.path(dir, c("top.png", "sub/deeper/UPPER.PNG")))
  expect_length(out, 3L)  # a line per file and the summary
  expect_true(all(file.size(written) <= before[match(written, files)]))
  expect_identical(file.size(files[!files %in% written]), before[!files %in% written])
})

test_that("a folder without matching files says so and gives an empty result", {
  dir <- scratch_dir()
  place(c(a.jpg = sample_file("grace-hopper.jpg")), dir)
  expect_message(res <- minkpng(dir), "No PNG files found in .*minkpix-test-")
  expect_identical(nrow(res), 0L)
  expect_named(res, c("input", "output", "size_before", "size_after", "status", "message", "note",
                       "target_missed"))
  expect_silent(minkpng(dir, verbose = FALSE))
})

test_that("small mistakes get the text a user can act on", {
  dir <- scratch_dir()
  cases <- list(
    list(call = quote(minkpng(file.path(dir, "no-such-site"))), class = "minkpix_error_argument",
         text = "^Input folder does not exist: .*no-such-site"),
    list(call = quote(minkjpg(dir, max_size = "50KB", quality = 80, min_quality = 90)), class = "minkpix_error_argument",
         text = "^`min_quality` [(]90[)] must not be above `quality` [(]80[)]")
  )
  for (case in cases) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(err, c(case$class, "minkpix_error", "error", "condition"), exact = TRUE)
    expect_match(conditionMessage(err), case$text)
  }
  # A GIF named .png is skipped with its content by minkpng() as by minkpix().
  writeBin(as.raw(c(0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0)), file.path(dir, "fake.png"))
  for (fun in list(minkpng, minkpix)) {
    res <- fun(dir, cache = FALSE, verbose = FALSE)
    expect_identical(res$status, "skipped")
    expect_identical(res$note, "content is GIF, neither PNG nor JPEG")
  }
})
