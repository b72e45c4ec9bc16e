# Every PNG of the corpus's real/ folder through lossy mode at a Delta E bound of 2, one file per
# call of the installed package: each output must be a valid PNG (pngcheck, then decoding) with the
# input's dimensions and at most 256 colours. Run: R_LIBS=build/rlib Rscript bench/lossy/corpus_check.R
library(minkpix)
args <- commandArgs(trailingOnly = TRUE)
corpus <- if (length(args)) args[[1]] else Sys.getenv("MINKPIX_CORPUS", "tests/images")
files <- sort(list.files(file.path(corpus, "png", "real"), pattern = "\\.png$", full.names = TRUE))
out_dir <- tempfile("lossy-corpus-")
dir.create(out_dir)
failures <- 0L
for (input in files) {
  output <- file.path(out_dir, basename(input))
  started <- Sys.time()
  error <- tryCatch({
    minkpng_impl(input, output, 2L, FALSE, FALSE, FALSE, 2)
    NA_character_
  }, error = conditionMessage)
  seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  verdict <- if (!is.na(error)) {
    paste("error:", error)
  } else if (system2("pngcheck", c("-q", shQuote(output)), stdout = FALSE, stderr = FALSE) != 0) {
    "pngcheck rejects the output"
  } else {
    a <- png::readPNG(input)
    b <- png::readPNG(output)
    channels <- if (length(dim(b)) == 2L) 1L else dim(b)[3]
    colours <- nrow(unique(matrix(round(as.vector(b) * 255), ncol = channels)))
    if (!identical(dim(a)[1:2], dim(b)[1:2])) "dimensions differ"
    else if (colours > 256) sprintf("%d colours", colours)
    else sprintf("ok (%d colours, %d -> %d bytes)", colours, file.size(input), file.size(output))
  }
  if (!startsWith(verdict, "ok")) failures <- failures + 1L
  cat(sprintf("%-66s %6.1fs %s\n", basename(input), seconds, verdict))
}
unlink(out_dir, recursive = TRUE)
cat(sprintf("%d files, %d failed\n", length(files), failures))
quit(status = if (failures == 0L) 0L else 1L)
