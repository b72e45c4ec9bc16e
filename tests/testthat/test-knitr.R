# hook_minkpng() in a knitted document: the chunk's figures come out smaller with the same pixels,
# chunks without the option are left alone, and a list passes its arguments on.

test_that("a knitted figure comes out smaller and pixel-identical", {
  skip_if_not_installed("knitr")
  skip_if_not_installed("png")
  dir <- scratch_dir()
  withr::local_dir(dir)
  writeLines(c(
    "```{r setup, include = FALSE}",
    "knitr::knit_hooks$set(minkpng = minkpix::hook_minkpng)",
    "knitr::opts_chunk$set(dev = 'png', fig.width = 5, fig.height = 4)",
    "```",
    "```{r plain}",
    "plot(sin(1:200 / 10), type = 'l')",
    "```",
    "```{r hooked, minkpng = TRUE}",
    "plot(sin(1:200 / 10), type = 'l')",
    "```",
    "```{r quick, minkpng = list(level = 0)}",
    "plot(sin(1:200 / 10), type = 'l')",
    "```"
  ), "doc.Rmd")
  knitr::knit("doc.Rmd", quiet = TRUE, envir = new.env())
  figs <- file.path("figure", c("plain-1.png", "hooked-1.png", "quick-1.png"))
  expect_true(all(file.exists(figs)))
  sizes <- file.size(figs)
  expect_lt(sizes[2], sizes[1])
  # Level 0 tries no filters and deflates lightly: were the list ignored, the default level would
  # have made the same file as the hooked chunk's.
  expect_gt(sizes[3], sizes[2])
  ref <- rgba_pixels(figs[1])
  for (f in figs[-1]) expect_identical(rgba_pixels(f), ref, label = f)
  expect_match(readLines("doc.md"), "figure/hooked-1.png", all = FALSE)
})

test_that("JPEG figures go through minkpix() too, and a list reaches its JPEG arguments", {
  skip_if_not_installed("knitr")
  dir <- scratch_dir()
  withr::local_dir(dir)
  chunk <- function(label, option = NULL) c(
    sprintf("```{r %s%s}", label, if (is.null(option)) "" else paste0(", minkpng = ", option)),
    "image(volcano, col = terrain.colors(64))",
    "```")
  writeLines(c(
    "```{r setup, include = FALSE}",
    "knitr::knit_hooks$set(minkpng = minkpix::hook_minkpng)",
    "knitr::opts_chunk$set(dev = 'jpeg', fig.width = 5, fig.height = 4)",
    "```",
    chunk("plain"), chunk("hooked", "TRUE"), chunk("coarse", "list(quality = 30)")
  ), "doc.Rmd")
  knitr::knit("doc.Rmd", quiet = TRUE, envir = new.env())
  figs <- file.path("figure", c("plain-1.jpeg", "hooked-1.jpeg", "coarse-1.jpeg"))
  expect_true(all(file.exists(figs)))
  sizes <- file.size(figs)
  # R's device writes quality 75, the default: the hooked figure is only rewritten losslessly.
  expect_lt(sizes[2], sizes[1])
  expect_lt(sizes[3], sizes[2])
  expect_identical(jpeg_components(figs[2]), jpeg_components(figs[1]))
})
