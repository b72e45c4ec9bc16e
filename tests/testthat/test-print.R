# The results of a batch read at a glance: one line per file relative to the folder the outputs
# share, sizes in B/KB/MB, the change, the status, then the totals; a summary by status.

test_that("a small batch prints one line per file and the totals", {
  dir <- scratch_dir()
  place(c("site/a.png" = sample_file("histogram.png"),
          "site/img/b.png" = sample_file("icons", "user-trash.png"),
          "site/img/moving.png" = test_path("fixtures", "two_frames_apng.png")), dir)
  writeBin(as.raw(1:40), file.path(dir, "site", "broken.png"))
  res <- suppressWarnings(minkpng(file.path(dir, "site"), level = 1, verbose = FALSE))
  expect_s3_class(res, c("minkpix_results", "data.frame"), exact = TRUE)
  expect_snapshot(print(res), transform = function(x) gsub(dir, "<dir>", x, fixed = TRUE))
  expect_snapshot(summary(res))
})

test_that("print shows the first n files and counts the rest; sizes scale to B, KB and MB", {
  n <- 23L
  res <- minkpix:::new_results(data.frame(
    input = sprintf("/x/f%02d.png", seq_len(n)), output = sprintf("/x/f%02d.png", seq_len(n)),
    size_before = c(500, 2048, 3 * 1024^2, rep(100, n - 3L)),
    size_after = c(500, 1024, 1.5 * 1024^2, rep(50, n - 3L)),
    status = c("unchanged", rep("optimized", n - 1L)), message = NA_character_, note = NA_character_,
    stringsAsFactors = FALSE))
  lines <- capture.output(print(res))
  expect_length(lines, 1L + 20L + 1L + 1L)
  expect_match(lines[[2]], "^f01\\.png +500 B +-> +500 B +0% +unchanged$")
  expect_match(lines[[3]], "^f02\\.png +2\\.0 KB +-> +1\\.0 KB +-50\\.0% +optimized$")
  expect_match(lines[[4]], "3\\.0 MB +-> +1\\.5 MB +-50\\.0%")
  expect_identical(lines[[22]], "... and 3 more files")
  expect_match(lines[[23]], "^Total: .*; 22 optimized, 1 unchanged$")
  expect_length(capture.output(print(res, n = 30)), 1L + n + 1L)

  # Still a data frame: subsetting keeps the class, dropping columns falls back to a plain print.
  expect_s3_class(res[res$status == "optimized", ], "minkpix_results")
  expect_identical(capture.output(print(res[1:2, c("input", "status")])),
                   capture.output(print(data.frame(input = res$input[1:2], status = res$status[1:2]))))

  s <- summary(res)
  expect_identical(s$status, c("optimized", "unchanged", "total"))
  expect_identical(s$files, c(22L, 1L, 23L))
  expect_identical(s$size_before[3], sum(res$size_before))
  expect_identical(s$size_after[1], sum(res$size_after[-1]))
})
