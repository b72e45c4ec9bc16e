# The mozjpeg the package carries is the pinned release: the tarball the import reads has the hash
# the record names.

test_that("the carried mozjpeg comes from the pinned release tarball", {
  pinned <- "../../tools/mozjpeg/pinned.sh"
  skip_if_not(file.exists(pinned), "the package sources are not beside the tests")
  record <- system2("sh", pinned, stdout = TRUE)
  tarball <- "../../tools/mozjpeg/mozjpeg-3.2.tar.gz"
  hash <- sub(" .*", "", system2("sha256sum", shQuote(tarball), stdout = TRUE))
  expect_identical(record, paste("mozjpeg 3.2 sha256", hash))
})
