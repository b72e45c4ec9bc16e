# dry_run = TRUE: no file changes in any way, the results name the real outputs with the sizes the real
# run then gives, and the report says so.

test_that("a dry run changes nothing and predicts the real run's results", {
  local_cache()
  dir <- scratch_dir()
  files <- place(c("a.png" = sample_file("horse.png"), "photos/b.jpg" = sample_file("grace-hopper.jpg"),
                   "photos/c.jpg" = sample_file("histogram.png")), dir)
  Sys.chmod(files[2], "0640")
  old <- file.info(list.files(dir, recursive = TRUE, all.files = TRUE, full.names = TRUE))
  old$md5 <- tools::md5sum(rownames(old))
  Sys.sleep(1.1)  # a write would show in the times

  messages <- capture.output(dry <- minkpix(dir, dry_run = TRUE, min_ssim = 0.9), type = "message")
  now <- file.info(list.files(dir, recursive = TRUE, all.files = TRUE, full.names = TRUE))
  now$md5 <- tools::md5sum(rownames(now))
  expect_identical(now[c("size", "mode", "mtime", "md5")], old[c("size", "mode", "mtime", "md5")])
  expect_identical(dry$output, dry$input)
  expect_true(all(dry$status == "optimized"))
  expect_match(messages, "^(a\\.png|photos/b\\.jpg|photos/c\\.jpg) \\| ", all = FALSE)
  expect_identical(messages[length(messages)], "Dry run: no file was changed.")
  expect_false(any(grepl("minkpix-dry-run", messages)))

  real <- minkpix(dir, verbose = FALSE, min_ssim = 0.9)
  expect_identical(real[c("input", "output", "size_before", "size_after", "status", "note")],
                   dry[c("input", "output", "size_before", "size_after", "status", "note")])
  expect_identical(unname(file.size(real$output)), real$size_after)
})
