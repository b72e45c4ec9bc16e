# hook_minkpng() in a knitted document: the chunk's figures come out smaller with the same pixels,
# chunks without the option are left alone, and a list passes its arguments on.

# Knits a document whose chunks draw `code` on the device `dev`, one chunk per element of `options`
# (named by it, with it as the chunk's `minkpng` option, NA for none); returns the paths of their
# figures, each of which must exist. The document and its figures stand in a scratch folder, the
# working directory until the calling test ends.
knit_figures <- function(dev, code, options, env = parent.frame()) {
  withr::local_dir(scratch_dir(env), .local_envir = env)
  chunk <- function(label, option) c(
    sprintf("```{r %s%s}", label, if (is.na(option)) "" else paste0(", minkpng = ", option)),
    code,
    "```")
  writeLines(c(
    "```{r setup, include = FALSE}",
    "knitr::knit_hooks$set(minkpng = minkpix::hook_minkpng)",
    sprintf("knitr::opts_chunk$set(dev = '%s', fig.width = 5, fig.height = 4)", dev),
    "```",
    unlist(Map(chunk, names(options), options), use.names = FALSE)
  ), "doc.Rmd")
  knitr::knit("doc.Rmd", quiet = TRUE, envir = new.env())
  figs <- file.path("figure", paste0(names(options), "-1.", dev))
  expect_true(all(file.exists(figs)))
  figs
}

test_that("a knitted figure comes out smaller and pixel-identical", {
  skip_if_not_installed("knitr")
  skip_if_not_installed("png")
  figs <- knit_figures("png", "plot(sin(1:200 / 10), type = 'l')",
                       c(plain = NA, hooked = "TRUE", quick = "list(level = 0)"))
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
  figs <- knit_figures("jpeg", "image(volcano, col = terrain.colors(64))",
                       c(plain = NA, hooked = "TRUE", coarse = "list(quality = 30)"))
  sizes <- file.size(figs)
  # R's device writes quality 75, the default: the hooked figure is only rewritten losslessly.
  expect_lt(sizes[2], sizes[1])
  expect_lt(sizes[3], sizes[2])
  expect_identical(jpeg_components(figs[2]), jpeg_components(figs[1]))
})
