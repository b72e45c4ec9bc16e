# The user functions over real folders: every file gets a row, a failure carries its reason and
# kind, the batch goes on (or stops when asked), and the report goes through R's messages.

# Each case: the files of a batch (a name and where its bytes come from, NULL for a missing input),
# where their outputs go, the expected statuses, and the first failure's condition class and message.
truncated_png <- function(dir) {
  path <- file.path(dir, "src-truncated.png")
  writeBin(read_bytes(sample_file("horse.png"))[1:3000], path)
  path
}

batch_cases <- function(dir) {
  list(
    list(name = "good + truncated + good PNG", fun = minkpng,
         files = list(a.png = sample_file("horse.png"), b.png = truncated_png(dir),
                      c.png = sample_file("histogram.png")),
         status = c("optimized", "failed", "optimized"), class = "minkpix_error_decode",
         message = "^Failed to optimize .*/b\\.png: the file is truncated: it ends before its data does$"),
    list(name = "missing input", fun = minkpng,
         files = list(a.png = sample_file("horse.png"), gone.png = NULL),
         status = c("optimized", "failed"), class = "minkpix_error_argument",
         message = "^Input file does not exist: .*/gone\\.png$"),
    list(name = "output that cannot be written", fun = minkpng, blocked = "b.png",
         files = list(a.png = sample_file("horse.png"), b.png = sample_file("histogram.png")),
         status = c("optimized", "failed"), class = "minkpix_error_write",
         message = "^Failed to optimize .*/b\\.png: Unable to write to file .*/b\\.png: Not a directory"),
    list(name = "image beyond the size limit", fun = minkpng,
         files = list(huge.png = corpus_file("png", "broken", "huge_ihdr_100000x100000_tiny_data.png"),
                      a.png = sample_file("horse.png")),
         status = c("failed", "optimized"), class = "minkpix_error_limit",
         message = "huge\\.png: Image of 100000x100000 pixels is too large"),
    list(name = "bad JPEG kinds", fun = minkjpg,
         files = list(good.jpg = sample_file("grace-hopper.jpg"),
                      deep.jpg = corpus_file("jpeg", "mozjpeg_testorig12_12bit.jpg"),
                      cut.jpg = corpus_file("jpeg", "skimage_truncated_shipped.jpg"),
                      scan.jpg = corpus_file("jpeg", "broken", "generated_damaged_zero_bytes.jpg"),
                      png.jpg = sample_file("horse.png"),
                      empty.jpg = corpus_file("jpeg", "generated_empty_zero_bytes.jpg")),
         status = c("optimized", rep("failed", 5)), class = "minkpix_error_decode",
         message = "^Failed to decompress .*/deep\\.jpg: Unsupported JPEG data precision 12$",
         reasons = c(NA, "Unsupported JPEG data precision 12", "Bogus Huffman table definition",
                     "Corrupt JPEG data: 1184 extraneous bytes before marker 0xd9",
                     "Not a JPEG file: starts with 0x89 0x50", "unexpected end of file"))
  )
}

# Places the case's files under dir/in; returns input paths and the output folder.
set_up <- function(case, dir) {
  inputs <- file.path(dir, "in", names(case$files))
  dir.create(file.path(dir, "in"))
  for (k in seq_along(inputs)) {
    if (!is.null(case$files[[k]])) file.copy(case$files[[k]], inputs[k])
  }
  out <- file.path(dir, "out")
  dir.create(out)
  # A regular file where the output's folder should be: the write fails, also for root.
  if (!is.null(case$blocked)) writeLines("x", file.path(out, "sub"))
  outputs <- file.path(out, if (is.null(case$blocked)) names(case$files) else
    ifelse(names(case$files) == case$blocked, file.path("sub", names(case$files)), names(case$files)))
  list(inputs = inputs, outputs = outputs)
}

test_that("every file gets a row; failures carry their reason and end in one warning", {
  for (case in batch_cases(scratch_dir())) {
    dir <- scratch_dir()
    paths <- set_up(case, dir)
    warned <- NULL
    res <- withCallingHandlers(
      case$fun(paths$inputs, paths$outputs, verbose = FALSE),
      warning = function(w) {
        warned <<- w
        invokeRestart("muffleWarning")
      }
    )
    label <- case$name
    expect_named(res, c("input", "output", "size_before", "size_after", "status", "message", "note",
                        "target_missed"))
    expect_identical(res$input, paths$inputs, label = label)
    expect_identical(res$output, paths$outputs, label = label)
    expect_identical(res$status, case$status, label = label)
    failed <- res$status == "failed"
    expect_true(all(is.na(res$size_after[failed])), label = label)
    expect_true(all(is.na(res$message[!failed])), label = label)
    expect_true(all(file.size(res$output[!failed]) == res$size_after[!failed]), label = label)
    expect_true(all(res$size_before[!failed] == file.size(case$files[!failed] |> unlist())), label = label)
    if (!is.null(case$reasons)) {
      expect_identical(sub("^.*?\\.jpg: ", "", res$message, perl = TRUE), case$reasons, label = label)
    }
    # One warning, naming the first few failed files and pointing at the rest; all of them travel.
    expect_s3_class(warned, c("minkpix_warning_failed", "warning", "condition"), exact = TRUE)
    named <- utils::head(res$input[failed], 3L)
    for (f in named) expect_match(conditionMessage(warned), basename(f), fixed = TRUE)
    if (sum(failed) > 3L) expect_match(conditionMessage(warned), sprintf("... and %d more.", sum(failed) - 3L), fixed = TRUE)
    expect_identical(warned$results$input, res$input[failed])
  }
})

test_that("on_error = \"stop\" signals the first failure, classed, and starts no file after it", {
  for (case in batch_cases(scratch_dir())) {
    dir <- scratch_dir()
    paths <- set_up(case, dir)
    cond <- tryCatch(case$fun(paths$inputs, paths$outputs, verbose = FALSE, on_error = "stop"),
                     error = identity)
    # The whole chain: a plain error, or one class too many or too few, is a fault.
    expect_identical(class(cond), c(case$class, "minkpix_error", "error", "condition"), label = case$name)
    expect_match(conditionMessage(cond), case$message, label = case$name)
    first <- match("failed", case$status)
    expect_identical(cond$file, paths$inputs[first])
    later <- seq_along(case$status) > first
    expect_identical(cond$results$status[later], rep("skipped", sum(later)))
    expect_false(any(file.exists(paths$outputs[later])))
  }
})

test_that("the report is R's messages: suppressMessages() and verbose = FALSE silence it", {
  dir <- scratch_dir()
  case <- batch_cases(dir)[[1]]
  paths <- set_up(case, dir)
  msgs <- character()
  withCallingHandlers(
    suppressWarnings(minkpng(paths$inputs, paths$outputs)),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  expect_length(msgs, 4L)
  # Lines come as files finish; an output in another folder under the same name is named once.
  expect_match(msgs[startsWith(msgs, "a.png")], "^a\\.png \\| 16\\.2 KB -> +[0-9.]+ KB \\(-[0-9.]+%\\)\n$")
  expect_match(msgs[startsWith(msgs, "b.png")], "^b\\.png \\| failed: Failed to optimize .*: the file is truncated")
  expect_match(msgs[4], "^3 files, [0-9.]+ KB -> [0-9.]+ KB \\(-[0-9.]+%\\), 1 failed\n$")

  unlink(file.path(dir, "out"), recursive = TRUE)
  out <- capture.output(suppressWarnings(suppressMessages(minkpng(paths$inputs, paths$outputs))),
                        type = "message")
  expect_identical(out, character(0))
  expect_silent(suppressWarnings(minkpng(paths$inputs, paths$outputs, verbose = FALSE)))
})
