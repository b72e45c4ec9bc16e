# The mozjpeg the package links is the pinned release built from the source it carries: a build is
# reused only when its record names that version and the tarball's hash.

test_that("only a build recording the pinned version and source hash is reused", {
  pinned <- "../../tools/mozjpeg/pinned.sh"
  skip_if_not(file.exists(pinned), "the package sources are not beside the tests")
  record <- system2("sh", pinned, stdout = TRUE)
  tarball <- "../../tools/mozjpeg/mozjpeg-3.2.tar.gz"
  hash <- sub(" .*", "", system2("sha256sum", shQuote(tarball), stdout = TRUE))
  expect_identical(record, paste("mozjpeg 3.2 sha256", hash))

  reused <- function(prefix) system2("sh", c(pinned, shQuote(prefix)), stdout = FALSE, stderr = FALSE) == 0L
  prefix <- scratch_dir()
  dir.create(file.path(prefix, "lib"))
  dir.create(file.path(prefix, "include"))
  file.create(file.path(prefix, c("lib/libjpeg.a", "include/jpeglib.h")))
  stamp <- file.path(prefix, "minkpix-mozjpeg.stamp")
  cases <- list(list(stamp = NULL, reused = FALSE),
                list(stamp = "mozjpeg 3.2", reused = FALSE),
                list(stamp = paste("mozjpeg 3.2 sha256", strrep("0", 64)), reused = FALSE),
                list(stamp = sub("3.2", "4.0", record, fixed = TRUE), reused = FALSE),
                list(stamp = record, reused = TRUE))
  for (case in cases) {
    unlink(stamp)
    if (!is.null(case$stamp)) writeLines(case$stamp, stamp)
    expect_identical(reused(prefix), case$reused, label = paste("stamp", deparse(case$stamp)))
  }
  unlink(file.path(prefix, "lib/libjpeg.a"))
  expect_false(reused(prefix))

  # The developers' cache, which `make setup` fills and the installed package was built from.
  cache <- mozjpeg_prefix()
  skip_if_not(dir.exists(cache), "no mozjpeg build in the developers' cache")
  expect_true(reused(cache), label = cache)
})
