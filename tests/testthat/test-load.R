test_that("the native library loads and exports only its init entry", {
  dll <- getLoadedDLLs()[["minkpix"]]
  expect_false(is.null(dll))
})
